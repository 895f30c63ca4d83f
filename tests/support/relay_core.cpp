/*
 * relay_core.cpp - the relay of relay_core.h: an acceptor thread, and for
 * each connection a loop that polls both sides, hands what comes to the
 * side's hook and sends on what the hook lets through.  Test code.
 */
#include "relay_core.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

/* After a cut that lets the server answer: waits (at most 5 s) for the
 * server's first bytes and drops them. */
void swallow_answer(int server) {
    pollfd p = {server, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 5000) > 0 && recv(server, buf, sizeof buf, 0) <= 0) return;
    /* The rest of the answer follows at once. */
    usleep(50000);
}

/* Reads what `from` sent, passes it through `hook` and sends what it lets
 * through to `to`.  Returns false when the connection is to end: a side
 * closed or failed, or the hook cut (the server's answer swallowed first
 * where it asked so). */
bool pass_on(int from, int to, int server, const relay_hook &hook, char *buf, size_t size,
             std::vector<char> *out) {
    ssize_t n = recv(from, buf, size, 0);
    if (n <= 0) return false;
    if (!hook) return send_all(to, buf, (size_t)n);
    out->clear();
    relay_step step = hook(buf, (size_t)n, out);
    if (!out->empty() && !send_all(to, out->data(), out->size())) return false;
    if (step == RELAY_CUT_AFTER_ANSWER) swallow_answer(server);
    return step == RELAY_ON;
}

void relay_one(relay_core *r, int client) {
    int server = connect_to(r->to_host, r->to_port);
    relay_hooks hooks = r->open ? r->open() : relay_hooks{};
    char buf[65536];
    std::vector<char> out;
    while (server >= 0 && !r->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        /* The server's bytes first: what it sent answers what the client
         * sent before this poll. */
        if (fds[1].revents &&
            !pass_on(server, client, server, hooks.from_server, buf, sizeof buf, &out))
            break;
        if (fds[0].revents &&
            !pass_on(client, server, server, hooks.from_client, buf, sizeof buf, &out))
            break;
    }
    if (server >= 0) close(server);
    close(client);
    r->closed++;
}

} // namespace

relay_hook relay_watch(std::function<void(const char *p, size_t n)> see) {
    return [see](const char *p, size_t n, std::vector<char> *out) {
        see(p, n);
        out->insert(out->end(), p, p + n);
        return RELAY_ON;
    };
}

bool relay_start(relay_core *r, const std::string &host, const std::string &port) {
    r->to_host = host;
    r->to_port = port;
    r->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (r->listener < 0 || bind(r->listener, (sockaddr *)&a, sizeof a) != 0 ||
        listen(r->listener, 16) != 0 || getsockname(r->listener, (sockaddr *)&a, &len) != 0)
        return false;
    r->port = ntohs(a.sin_port);
    r->acceptor = std::thread([r] {
        while (!r->stop) {
            pollfd p = {r->listener, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            int client = accept(r->listener, nullptr, nullptr);
            if (client < 0) continue;
            if (r->concurrent)
                r->connections.emplace_back(relay_one, r, client);
            else
                relay_one(r, client);
        }
    });
    return true;
}

void relay_stop(relay_core *r) {
    r->stop = true;
    if (r->acceptor.joinable()) r->acceptor.join();
    for (std::thread &t : r->connections) t.join();
    r->connections.clear();
    if (r->listener >= 0) close(r->listener);
    r->listener = -1;
}

relay_core::~relay_core() { relay_stop(this); }
