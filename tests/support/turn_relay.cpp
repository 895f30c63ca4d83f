/*
 * turn_relay.cpp - the relay of turn_relay.h: one thread that accepts a
 * connection and relays both ways with poll, noting whether the client has
 * spoken since the server's last answer.  Test code.
 */
#include "turn_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

void relay_one(turn_relay *r, int client) {
    int server = connect_to(r->to_host, r->to_port);
    char buf[65536];
    bool spoken = false; /* client bytes that no answer has followed yet */
    packets pk;
    while (server >= 0 && !r->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        /* The server's bytes first: what it sent answers what the client
         * sent before this poll. */
        if (fds[1].revents) {
            ssize_t n = recv(server, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (spoken) r->count++;
            spoken = false;
            if (!send_all(client, buf, (size_t)n)) break;
        }
        if (fds[0].revents) {
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (r->mariadb) pk.feed(r, buf, (size_t)n);
            spoken = true;
            if (!send_all(server, buf, (size_t)n)) break;
        }
    }
    if (server >= 0) close(server);
    close(client);
    r->done++;
}

} // namespace

bool turn_relay::start(const std::string &host, const std::string &port_text, bool maria) {
    to_host = host;
    to_port = port_text;
    mariadb = maria;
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

turn_relay::~turn_relay() {
    stop = true;
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
}
