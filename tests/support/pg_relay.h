/*
 * pg_relay.h - a relay between a client and the PostgreSQL server of the
 * tests, on a port of its own on 127.0.0.1, that counts the client's
 * round trips: every Sync and every simple Query the client sends ends one
 * (a batch of pipelined commands is one), and Terminate ends the session.
 * The client must not ask for TLS or GSS encryption (sslmode=disable,
 * gssencmode=disable), so that the relay can read the messages.
 *
 *     pg_relay relay;
 *     ASSERT_TRUE(relay.start(srv.host, srv.port));
 *     ... connect to 127.0.0.1:relay.port ...
 *     long before = relay.round_trips();
 *
 * Counts are updated before the bytes are passed on, so once the client
 * has its answer the count includes the question.  The relay can also cut
 * the connection at a simple Query of a given text (cut_at), as a network
 * that fails at that moment would (or at a Parse of that text, in the
 * extended protocol: before it, or once the server has answered its
 * round trip).  Test code.
 */
#ifndef TARV_PG_RELAY_H
#define TARV_PG_RELAY_H

#include "relay_core.h"

#include <atomic>
#include <string>

struct pg_relay {
    int port = 0;
    ~pg_relay();

    /* Listens on a free port and relays each connection to host:port. */
    bool start(const std::string &host, const std::string &port);
    long round_trips() const { return trips.load(); }
    long terminates() const { return ends.load(); }
    /* Connections the client has closed so far. */
    long closed() const { return core.closed.load(); }
    /* Waits (at most 5 s) until `n` connections are closed; true if so. */
    bool wait_closed(long n) const;
    /* The next simple Query whose text is `query` cuts the connection:
     * before the server gets it, or, with after_answer, once the server
     * has answered it, the answer never reaching the client.  So does the
     * next Parse of that text: before it reaches the server, or with
     * after_answer once the server has answered the Sync after it.  Set
     * before the client connects. */
    void cut_at(const std::string &query, bool after_answer) {
        cut_query = query;
        cut_after = after_answer;
    }
    /* The cut has happened. */
    bool cut() const { return cut_done.load(); }

    std::atomic<long> trips{0}, ends{0};
    std::atomic<bool> cut_done{false};
    std::string cut_query;
    bool cut_after = false;
    relay_core core; /* last: its threads stop first; not copyable */
};

#endif
