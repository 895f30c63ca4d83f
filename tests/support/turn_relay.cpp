/*
 * turn_relay.cpp - the relay of turn_relay.h: a relay_core.h relay, one
 * connection at a time, whose hooks note whether the client has spoken
 * since the server's last answer.  Test code.
 */
#include "turn_relay.h"

#include <memory>
#include <vector>

namespace {

/* Reads the client's bytes as MariaDB packets (three bytes of length, one
 * of sequence number, the payload) and counts those that open a command. */
struct packets {
    std::vector<unsigned char> pending;
    void feed(turn_relay *r, const char *p, size_t n) {
        pending.insert(pending.end(), p, p + n);
        size_t at = 0;
        while (pending.size() - at >= 4) {
            const unsigned char *m = pending.data() + at;
            size_t len = (size_t)m[0] | ((size_t)m[1] << 8) | ((size_t)m[2] << 16);
            if (pending.size() - at < 4 + len) break;
            if (m[3] == 0) r->commands++;
            at += 4 + len;
        }
        pending.erase(pending.begin(), pending.begin() + (long)at);
    }
};

/* What one connection has seen so far. */
struct conversation {
    bool spoken = false; /* client bytes that no answer has followed yet */
    packets pk;
};

} // namespace

bool turn_relay::start(const std::string &host, const std::string &port_text, bool maria) {
    mariadb = maria;
    core.open = [this] {
        auto c = std::make_shared<conversation>();
        relay_hooks hooks;
        hooks.from_server = relay_watch([this, c](const char *, size_t) {
            if (c->spoken) count++;
            c->spoken = false;
        });
        hooks.from_client = relay_watch([this, c](const char *p, size_t n) {
            if (mariadb) c->pk.feed(this, p, n);
            c->spoken = true;
        });
        return hooks;
    };
    if (!relay_start(&core, host, port_text)) return false;
    port = core.port;
    return true;
}

turn_relay::~turn_relay() { relay_stop(&core); }
