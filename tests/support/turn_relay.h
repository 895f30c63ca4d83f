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
 * has its answer the count includes it.  Given the protocol, the relay
 * also reads what the client sends: for MariaDB's it counts the commands
 * (packets that open a command, sequence number 0: messages()), answered
 * or not; for PostgreSQL's it keeps a transcript, one line a turn, of the
 * messages of each (transcript()), so that a test can show what a driver
 * spent its turns on.  One connection at a time.  Test code.
 */
#ifndef TARV_TURN_RELAY_H
#define TARV_TURN_RELAY_H

#include "relay_core.h"

#include <atomic>
#include <mutex>
#include <string>

/* Whose protocol the client's bytes are read as. */
enum turn_protocol { TURN_ANY, TURN_MARIADB, TURN_POSTGRESQL };

struct turn_relay {
    int port = 0;
    ~turn_relay();

    /* Listens on a free port and relays each connection to host:port,
     * reading the client's bytes as `protocol`'s. */
    bool start(const std::string &host, const std::string &port, turn_protocol protocol = TURN_ANY);
    long turns() const { return count.load(); }
    long messages() const { return commands.load(); }
    /* Connections the client has closed so far. */
    long closed() const { return core.closed.load(); }
    /* PostgreSQL: the messages the client sent since the last call, one
     * line a turn, each message its type letter, a Query or Parse with its
     * text ("Q[BEGIN]", "P[SELECT 1] B D E S"); a turn still unanswered is
     * the last line. */
    std::string transcript();

    std::atomic<long> count{0}, commands{0};
    turn_protocol protocol = TURN_ANY;
    std::mutex lock;   /* guards said */
    std::string said;  /* the transcript not yet taken */
    relay_core core; /* last: its threads stop first; not copyable */
};

#endif
