// relay.h - a relay that counts a PostgreSQL client's round trips, for
// the figures of tarvbench_oltp (relay.cpp says what it counts).  The
// client must not ask for TLS or GSS encryption (sslmode=disable,
// gssencmode=disable), so that its messages can be read.
#ifndef TARV_BENCH_OLTP_RELAY_H
#define TARV_BENCH_OLTP_RELAY_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct CountingRelay {
    int port = 0; // where clients connect, on 127.0.0.1
    std::atomic<long> trips{0};
    std::atomic<bool> stop{false};
    std::string host, port_to;
    int listener = -1;
    std::thread acceptor;
    std::vector<std::thread> connections; // touched by the acceptor only
    CountingRelay() = default;
    CountingRelay(const CountingRelay &) = delete;
    CountingRelay &operator=(const CountingRelay &) = delete;
    ~CountingRelay();
    // Listens on a free port and relays every connection to host:port.
    bool start(const std::string &to_host, const std::string &to_port);
};

} // namespace bench

#endif
