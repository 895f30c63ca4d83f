// relay.h - a relay that counts a PostgreSQL client's round trips, for
// the figures of tarvbench_oltp (relay.cpp says what it counts), on the
// tests' relay core (tests/support/relay_core.h).  The
// client must not ask for TLS or GSS encryption (sslmode=disable,
// gssencmode=disable), so that its messages can be read.
#ifndef TARV_BENCH_OLTP_RELAY_H
#define TARV_BENCH_OLTP_RELAY_H

#include "tests/support/relay_core.h"

#include <atomic>
#include <string>

namespace bench {

struct CountingRelay {
    int port = 0; // where clients connect, on 127.0.0.1
    std::atomic<long> trips{0};
    relay_core core; // last: its threads stop first; not copyable
    ~CountingRelay();
    // Listens on a free port and relays every connection to host:port.
    bool start(const std::string &to_host, const std::string &to_port);
};

} // namespace bench

#endif
