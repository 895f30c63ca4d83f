/*
 * turn_relay.h - a relay on a port of its own on 127.0.0.1 that counts the
 * turns of any client-server protocol: a turn is the client sending and
 * then waiting for the server's answer, so the relay counts a turn when
 * the server's bytes come after client bytes that no answer has followed
 * yet.  Bytes the client sends without waiting (a message that has no
 * answer, a batch of pipelined ones) join the turn of the answer that
 * follows them.  The server's greeting before the client spoke is no turn.
 *
 *     turn_relay relay;
 *     ASSERT_TRUE(relay.start(host, port));
 *     ... connect to 127.0.0.1:relay.port ...
 *     long before = relay.turns();
 *
 * A turn is counted before the answer is passed on, so once the client
 * has its answer the count includes it.  For MariaDB's protocol the relay
 * also counts the commands the client sends (packets that open a command,
 * sequence number 0: messages()), answered or not.  One connection at a
 * time.  Test code.
 */
#ifndef TARV_TURN_RELAY_H
#define TARV_TURN_RELAY_H

#include "relay_core.h"

#include <atomic>
#include <string>

struct turn_relay {
    int port = 0;
    ~turn_relay();

    /* Listens on a free port and relays each connection to host:port;
     * mariadb: read the client's bytes as MariaDB packets for messages(). */
    bool start(const std::string &host, const std::string &port, bool mariadb = false);
    long turns() const { return count.load(); }
    long messages() const { return commands.load(); }
    /* Connections the client has closed so far. */
    long closed() const { return core.closed.load(); }

    std::atomic<long> count{0}, commands{0};
    bool mariadb = false;
    relay_core core; /* last: its threads stop first; not copyable */
};

#endif
