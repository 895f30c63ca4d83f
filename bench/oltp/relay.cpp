// relay.cpp - the round-trip counter of tarvbench_oltp: a relay on a free
// loopback port between a client and the PostgreSQL server that passes
// every byte on unchanged and reads the client's side as protocol messages
// (untyped until the startup message, then a type byte and a length).
// Each Sync and each simple Query ends one round trip of the client, as a
// batch of pipelined commands with one Sync is one.
#include "relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench {

namespace {

int dial(const std::string &host, const std::string &port) {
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

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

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

void relay_connection(CountingRelay *r, int client) {
    int server = dial(r->host, r->port_to);
    Counter counter;
    char buf[65536];
    while (server >= 0 && !r->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        if (fds[0].revents) {
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            // Counted before the bytes go on: once the client has its
            // answer, the count holds the question.
            counter.take(r, buf, (size_t)n);
            if (!write_all(server, buf, (size_t)n)) break;
        }
        if (fds[1].revents) {
            ssize_t n = recv(server, buf, sizeof buf, 0);
            if (n <= 0 || !write_all(client, buf, (size_t)n)) break;
        }
    }
    if (server >= 0) close(server);
    close(client);
}

} // namespace

bool CountingRelay::start(const std::string &to_host, const std::string &to_port) {
    host = to_host;
    port_to = to_port;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, (sockaddr *)&a, &len) != 0)
        return false;
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] {
        while (!stop) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            int client = accept(listener, nullptr, nullptr);
            if (client >= 0) connections.emplace_back(relay_connection, this, client);
        }
    });
    return true;
}

CountingRelay::~CountingRelay() {
    stop = true;
    if (acceptor.joinable()) acceptor.join();
    for (std::thread &t : connections) t.join();
    if (listener >= 0) close(listener);
}

} // namespace bench
