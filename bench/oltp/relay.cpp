// relay.cpp - the round-trip counter of tarvbench_oltp: a relay on a free
// loopback port between a client and the PostgreSQL server that passes
// every byte on unchanged and reads the client's side as protocol messages
// (untyped until the startup message, then a type byte and a length).
// Each Sync and each simple Query ends one round trip of the client, as a
// batch of pipelined commands with one Sync is one.  A thread per
// connection, for the clients that run at once.
#include "relay.h"

#include <stdint.h>

#include <memory>
#include <vector>

namespace bench {

namespace {

uint32_t be32(const unsigned char *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Counts the round trips in what the client has sent so far; `pending`
// keeps a message that has not come whole.
struct Counter {
    std::vector<unsigned char> pending;
    bool typed = false; // the startup message is behind us
    void take(CountingRelay *r, const char *p, size_t n) {
        pending.insert(pending.end(), p, p + n);
        size_t at = 0;
        for (;;) {
            size_t head = typed ? 5 : 4;
            if (pending.size() - at < head) break;
            const unsigned char *m = pending.data() + at;
            size_t whole = (typed ? 1 : 0) + (size_t)be32(typed ? m + 1 : m);
            if (pending.size() - at < whole) break;
            if (!typed) {
                // SSLRequest and GSSENCRequest come untyped before it.
                if (whole >= 8 && be32(m + 4) == 196608) typed = true;
            } else if (m[0] == 'S' || m[0] == 'Q') {
                r->trips++;
            }
            at += whole;
        }
        pending.erase(pending.begin(), pending.begin() + (long)at);
    }
};

} // namespace

bool CountingRelay::start(const std::string &to_host, const std::string &to_port) {
    core.concurrent = true;
    core.open = [this] {
        auto counter = std::make_shared<Counter>();
        relay_hooks hooks;
        // Counted before the bytes go on: once the client has its answer,
        // the count holds the question.
        hooks.from_client =
            relay_watch([this, counter](const char *p, size_t n) { counter->take(this, p, n); });
        return hooks;
    };
    if (!relay_start(&core, to_host, to_port)) return false;
    port = core.port;
    return true;
}

CountingRelay::~CountingRelay() { relay_stop(&core); }

} // namespace bench
