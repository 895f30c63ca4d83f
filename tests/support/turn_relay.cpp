/*
 * turn_relay.cpp - the relay of turn_relay.h: a relay_core.h relay, one
 * connection at a time, whose hooks note whether the client has spoken
 * since the server's last answer.  Test code.
 */
#include "turn_relay.h"

#include <stdint.h>
#include <string.h>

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

/* Reads the client's bytes as PostgreSQL messages (untyped until the
 * startup message, then a type byte and a length each) into words of the
 * transcript. */
struct pg_messages {
    std::vector<unsigned char> pending;
    bool started = false;
    /* The words of the messages in the n bytes at p, each after a blank. */
    std::string feed(const char *p, size_t n) {
        std::string words;
        pending.insert(pending.end(), p, p + n);
        size_t at = 0;
        for (;;) {
            size_t head = started ? 5 : 4;
            if (pending.size() - at < head) break;
            const unsigned char *m = pending.data() + at;
            const unsigned char *len_at = started ? m + 1 : m;
            uint32_t len = ((uint32_t)len_at[0] << 24) | ((uint32_t)len_at[1] << 16) |
                           ((uint32_t)len_at[2] << 8) | len_at[3];
            size_t whole = (started ? 1 : 0) + (size_t)len;
            if (pending.size() - at < whole) break;
            if (!started) {
                uint32_t code = whole >= 8 ? ((uint32_t)m[4] << 24) | ((uint32_t)m[5] << 16) |
                                                 ((uint32_t)m[6] << 8) | m[7]
                                           : 0;
                started = code == 196608;
                words += started ? " startup" : " request";
            } else {
                words += ' ';
                words += (char)m[0];
                /* A Query's text follows its length; a Parse's follows the
                 * statement's name. */
                const char *text = NULL;
                if (m[0] == 'Q') text = (const char *)m + 5;
                if (m[0] == 'P') {
                    const unsigned char *name_end =
                        (const unsigned char *)memchr(m + 5, 0, whole - 5);
                    if (name_end) text = (const char *)name_end + 1;
                }
                if (text) {
                    size_t room = whole - (size_t)(text - (const char *)m);
                    words += '[';
                    words.append(text, strnlen(text, room));
                    words += ']';
                }
            }
            at += whole;
        }
        pending.erase(pending.begin(), pending.begin() + (long)at);
        return words;
    }
};

/* What one connection has seen so far. */
struct conversation {
    bool spoken = false; /* client bytes that no answer has followed yet */
    packets pk;
    pg_messages pg;
};

} // namespace

bool turn_relay::start(const std::string &host, const std::string &port_text,
                       turn_protocol which) {
    protocol = which;
    core.open = [this] {
        auto c = std::make_shared<conversation>();
        relay_hooks hooks;
        hooks.from_server = relay_watch([this, c](const char *, size_t) {
            if (c->spoken) {
                count++;
                if (protocol == TURN_POSTGRESQL) {
                    std::lock_guard<std::mutex> hold(lock);
                    said += '\n';
                }
            }
            c->spoken = false;
        });
        hooks.from_client = relay_watch([this, c](const char *p, size_t n) {
            if (protocol == TURN_MARIADB) c->pk.feed(this, p, n);
            if (protocol == TURN_POSTGRESQL) {
                std::string words = c->pg.feed(p, n);
                std::lock_guard<std::mutex> hold(lock);
                /* A turn's line starts without the blank before its first word. */
                bool line_start = said.empty() || said.back() == '\n';
                said += line_start && !words.empty() ? words.substr(1) : words;
            }
            c->spoken = true;
        });
        return hooks;
    };
    if (!relay_start(&core, host, port_text)) return false;
    port = core.port;
    return true;
}

std::string turn_relay::transcript() {
    std::lock_guard<std::mutex> hold(lock);
    std::string out;
    out.swap(said);
    return out;
}

turn_relay::~turn_relay() { relay_stop(&core); }
