/*
 * pg_relay.cpp - the counting relay of pg_relay.h: one thread that accepts
 * a connection, relays both ways with poll, and reads the client's side as
 * PostgreSQL protocol messages (untyped until the startup message, then a
 * type byte and a length each).  Test code.
 */
#include "pg_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

int connect_to(const std::string &host, const std::string &port) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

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

/* After a cut that lets the server answer: waits (at most 5 s) for the
 * server's first bytes and drops them. */
void swallow_answer(int server) {
    pollfd p = {server, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 5000) > 0 && recv(server, buf, sizeof buf, 0) <= 0) return;
    /* The rest of the answer (ReadyForQuery) follows at once. */
    usleep(50000);
}

void relay_one(pg_relay *r, int client) {
    int server = connect_to(r->to_host, r->to_port);
    reader rd;
    char buf[65536];
    std::vector<char> out;
    while (server >= 0 && !r->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        if (fds[0].revents) {
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.clear();
            bool cut = rd.feed(r, buf, (size_t)n, &out);
            if (!out.empty() && !send_all(server, out.data(), out.size())) break;
            if (cut) {
                if (r->cut_after) swallow_answer(server);
                break;
            }
        }
        if (fds[1].revents) {
            ssize_t n = recv(server, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(client, buf, (size_t)n)) break;
        }
    }
    if (server >= 0) close(server);
    close(client);
    r->done++;
}

} // namespace

bool pg_relay::start(const std::string &host, const std::string &port_text) {
    to_host = host;
    to_port = port_text;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (sockaddr *)&a, &len) != 0)
        return false;
    port = ntohs(a.sin_port);
    worker = std::thread([this] {
        while (!stop) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            int client = accept(listener, nullptr, nullptr);
            if (client >= 0) relay_one(this, client);
        }
    });
    return true;
}

bool pg_relay::wait_closed(long n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done.load() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done.load() >= n;
}

pg_relay::~pg_relay() {
    stop = true;
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
}
