/*
 * relay_core.h - the socket part of the test relays (pg_relay.h,
 * turn_relay.h) and of the bench's counting relay: it listens on a free
 * port of 127.0.0.1, accepts a client, connects it to the server and
 * relays both ways with poll.  What a relay reads in the bytes it says
 * through two hooks per connection, one a direction, that see every byte
 * before it goes on and may hold some back or cut the connection.
 *
 *     relay_core core;
 *     core.open = [] { relay_hooks h; h.from_client = ...; return h; };
 *     ASSERT_TRUE(relay_start(&core, host, port));
 *     ... connect to 127.0.0.1:core.port ...
 *     relay_stop(&core);
 *
 * Test code.
 */
#ifndef TARV_RELAY_CORE_H
#define TARV_RELAY_CORE_H

#include <stddef.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/* What a hook decides after appending to *out what is to go on. */
enum relay_step {
    RELAY_ON,              /* relay on */
    RELAY_CUT,             /* close both sides once *out has gone on */
    RELAY_CUT_AFTER_ANSWER /* the same, once the server has answered what
                            * went on; its answer never reaches the client */
};

/* One direction's hook: takes the n bytes at p that came from its side and
 * appends to *out the bytes to pass on (all of them, or the whole messages
 * among them, keeping the rest until more comes).  An empty hook passes
 * everything on as it came. */
typedef std::function<relay_step(const char *p, size_t n, std::vector<char> *out)> relay_hook;

/* A hook that only watches: `see` reads the bytes, all of which go on. */
relay_hook relay_watch(std::function<void(const char *p, size_t n)> see);

/* The hooks of one connection, made fresh for each so that they can keep
 * what they have read of it. */
struct relay_hooks {
    relay_hook from_client, from_server;
};

struct relay_core {
    int port = 0;                       /* where clients connect, on 127.0.0.1 */
    std::function<relay_hooks()> open;  /* called once per connection */
    bool concurrent = false;            /* a thread per connection, else one at a time */
    std::atomic<long> closed{0};        /* connections relayed to their end */
    std::atomic<bool> stop{false};
    int listener = -1;
    std::string to_host, to_port;
    std::thread acceptor;
    std::vector<std::thread> connections; /* touched by the acceptor only */

    relay_core() = default;
    relay_core(const relay_core &) = delete;
    relay_core &operator=(const relay_core &) = delete;
    ~relay_core(); /* relay_stop */
};

/* Listens on a free port of 127.0.0.1 (r->port) and relays each connection
 * to host:port, calling r->open for its hooks.  False if it cannot listen. */
bool relay_start(relay_core *r, const std::string &host, const std::string &port);

/* Stops accepting and relaying and waits for the relay's threads; the
 * relay's connections are closed.  Safe to call twice. */
void relay_stop(relay_core *r);

#endif
