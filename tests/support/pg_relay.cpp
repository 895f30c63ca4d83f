/*
 * pg_relay.cpp - the counting relay of pg_relay.h: a relay_core.h relay,
 * one connection at a time, whose client-side hook reads the bytes as
 * PostgreSQL protocol messages (untyped until the startup message, then a
 * type byte and a length each).  Test code.
 */
#include "pg_relay.h"

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

/* Reads the client's bytes as messages, counts what ends a round trip and
 * finds the Query that cuts the connection.  Only whole messages are
 * passed on. */
struct reader {
    std::vector<unsigned char> pending;
    bool started = false; /* the startup message is behind us */
    bool armed = false;   /* a Parse of the cutting text passed: cut at its Sync */
    /* Takes n bytes; appends the whole messages to pass on to *out.
     * Returns true at the cut: *out then ends with the cutting message
     * when it is to reach the server, and nothing more is passed on. */
    bool feed(pg_relay *r, const char *p, size_t n, std::vector<char> *out) {
        pending.insert(pending.end(), p, p + n);
        for (;;) {
            size_t head = started ? 5 : 4;
            if (pending.size() < head) return false;
            const unsigned char *m = pending.data();
            const unsigned char *len_at = started ? m + 1 : m;
            uint32_t len = ((uint32_t)len_at[0] << 24) | ((uint32_t)len_at[1] << 16) |
                           ((uint32_t)len_at[2] << 8) | len_at[3];
            size_t whole = (started ? 1 : 0) + (size_t)len;
            if (pending.size() < whole) return false;
            bool cut = false;
            if (!started) {
                /* SSLRequest and GSSENCRequest come before the startup
                 * message (protocol 3.0) and are untyped too. */
                uint32_t code = ((uint32_t)m[4] << 24) | ((uint32_t)m[5] << 16) |
                                ((uint32_t)m[6] << 8) | m[7];
                if (code == 196608) started = true;
            } else if (m[0] == 'S' || m[0] == 'Q') {
                r->trips++;
                /* A Query's text runs to its NUL. */
                cut = m[0] == 'Q' && !r->cut_query.empty() && !r->cut_done &&
                      whole == 5 + r->cut_query.size() + 1 &&
                      memcmp(m + 5, r->cut_query.data(), r->cut_query.size()) == 0;
                cut = cut || (m[0] == 'S' && armed);
            } else if (m[0] == 'P' && !r->cut_query.empty() && !r->cut_done) {
                /* Parse: the statement's name, then the text, each to its NUL. */
                const unsigned char *name_end =
                    (const unsigned char *)memchr(m + 5, 0, whole - 5);
                size_t text_at = name_end ? (size_t)(name_end - m) + 1 : whole;
                bool same = text_at + r->cut_query.size() < whole &&
                            memcmp(m + text_at, r->cut_query.data(), r->cut_query.size()) == 0 &&
                            m[text_at + r->cut_query.size()] == 0;
                /* Before the server has it: nothing of the round trip goes
                 * on; once answered: the round trip goes on to its Sync. */
                if (same && r->cut_after) armed = true;
                cut = same && !r->cut_after;
            } else if (m[0] == 'X') {
                r->ends++;
            }
            if (!cut || r->cut_after) out->insert(out->end(), m, m + whole);
            pending.erase(pending.begin(), pending.begin() + (long)whole);
            if (cut) {
                r->cut_done = true;
                return true;
            }
        }
    }
};

} // namespace

bool pg_relay::start(const std::string &host, const std::string &port_text) {
    core.open = [this] {
        auto rd = std::make_shared<reader>();
        relay_hooks hooks;
        hooks.from_client = [this, rd](const char *p, size_t n, std::vector<char> *out) {
            if (!rd->feed(this, p, n, out)) return RELAY_ON;
            return cut_after ? RELAY_CUT_AFTER_ANSWER : RELAY_CUT;
        };
        return hooks;
    };
    if (!relay_start(&core, host, port_text)) return false;
    port = core.port;
    return true;
}

bool pg_relay::wait_closed(long n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (closed() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return closed() >= n;
}

pg_relay::~pg_relay() { relay_stop(&core); }
