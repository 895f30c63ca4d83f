// Statement and cursor records of the current connection: lookups by name
// (case folded, oldest first, per connection), creation and removal, the
// cursors left behind by a dropped statement, and the release of a
// connection with everything it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/hli_alloc.h"
#include "client/tarvclnt.h"
#include "connect/hli_connection.h"
#include "cursor/hli_registry.h"
#include "cursor/hli_sqlda.h"

namespace {

// A session record of its own, never in the session list: the registry and
// the connection records need nothing else.
struct registry_fixture : ::testing::Test {
    // Each test gets a fresh record, since gtest builds a new fixture object for every TEST_F.
    hli_session session;
    // All zero bytes is the starting state the tests rely on: no current connection, empty lists,
    // and client_started at 0.
    void SetUp() override { memset(&session, 0, sizeof session); }
    void TearDown() override {
        // Cleared before the release, because current may point at one of the connections about to
        // be freed. Tests can therefore leave connections, statements and cursors behind.
        session.current = nullptr;
        hli_list_release_all(&session.connections, hli_free_connection);
    }
    // Makes the new connection current, since statements and cursors are added to whichever
    // connection is current. If the allocation failed, current would become null, so tests that
    // arm a failure call hli_add_connection directly or connect first.
    hli_connection *connect(const char *name) {
        hli_connection *c = hli_add_connection(&session, name);
        session.current = c;
        return c;
    }
    // Walks the list from its first link, so the names come out in the order of creation. The cast
    // works because the link sits at the start of the cursor record. A current connection must be
    // set.
    std::vector<std::string> cursor_names() {
        std::vector<std::string> names;
        for (hli_link *l = session.current->cursors.first; l; l = l->next)
            names.push_back(((hli_cursor *)l)->name);
        return names;
    }
    // Fills in the record by hand, so no SQL runs and no statement called `statement` has to
    // exist. It needs a current connection, because hli_add_cursor returns null without one and
    // the result is written to at once.
    hli_cursor *declare(const char *cursor, const char *statement, int open) {
        hli_cursor *c = hli_add_cursor(&session, cursor);
        strcpy(c->statement_name, statement);
        c->is_open = open;
        return c;
    }
};

// The records are made under c1 and then current is cleared, so the null lookups come from the
// missing connection and not from missing records. Restoring c1 at the end shows that neither
// removal call touched them.
TEST_F(registry_fixture, WithoutACurrentConnectionNothingIsFoundOrMade) {
    EXPECT_EQ(nullptr, hli_add_statement(&session, "s1"));
    EXPECT_EQ(nullptr, hli_add_cursor(&session, "k1"));
    hli_connection *c = connect("c1");
    hli_statement *s = hli_add_statement(&session, "s1");
    hli_add_cursor(&session, "k1");
    session.current = nullptr;
    EXPECT_EQ(nullptr, hli_find_statement(&session, "s1"));
    EXPECT_EQ(nullptr, hli_find_cursor(&session, "k1"));
    hli_remove_statement(&session, s);            // does nothing
    hli_drop_statement_cursors(&session, "s1");  // does nothing
    session.current = c;
    EXPECT_EQ(s, hli_find_statement(&session, "s1"));
    EXPECT_NE(nullptr, hli_find_cursor(&session, "k1"));
}

TEST_F(registry_fixture, NamesAreFoundWithLetterCaseIgnoredAndKeptAsWritten) {
    connect("");
    hli_statement *s = hli_add_statement(&session, "S1");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->number);
    EXPECT_EQ(s, hli_find_statement(&session, "s1"));
    EXPECT_STREQ("S1", hli_find_statement(&session, "s1")->name);
    hli_cursor *k = hli_add_cursor(&session, "Kur");
    EXPECT_EQ(k, hli_find_cursor(&session, "KUR"));
    EXPECT_EQ(0, k->is_open);
    EXPECT_STREQ("", k->statement_name);
    EXPECT_EQ(nullptr, k->result_sqlda);
    // Only A-Z fold: other bytes must match as they are.
    hli_add_statement(&session, "\xc4x");
    // 0xC4 and 0xE4 differ by 0x20, just as 'A' (0x41) and 'a' (0x61) do, so a fold that set this
    // bit on every byte would wrongly find the record.
    EXPECT_EQ(nullptr, hli_find_statement(&session, "\xe4x"));
    EXPECT_EQ(nullptr, hli_find_statement(&session, "s2"));
    // Names keep at most 30 characters.
    hli_statement *longer = hli_add_statement(&session, std::string(40, 'q').c_str());
    // 40 characters go in and 30 come back. The comparison reads the name as a C string, so it
    // also shows that the cut name is terminated.
    EXPECT_EQ(std::string(30, 'q'), longer->name);
}

TEST_F(registry_fixture, OfTwoEqualNamesTheOlderIsFound) {
    connect("");
    hli_statement *older = hli_add_statement(&session, "dup");
    hli_statement *newer = hli_add_statement(&session, "DUP");
    // The spelling asked for equals neither stored one, so age alone decides between the two
    // matches.
    EXPECT_EQ(older, hli_find_statement(&session, "Dup"));
    hli_remove_statement(&session, older);
    EXPECT_EQ(newer, hli_find_statement(&session, "dup"));
    // A lookup starts at the record the last one found; a newer record of
    // the same name, or one of another name found since, changes nothing.
    hli_cursor *first = hli_add_cursor(&session, "k");
    EXPECT_EQ(first, hli_find_cursor(&session, "K"));
    hli_cursor *second = hli_add_cursor(&session, "K");
    hli_cursor *other = hli_add_cursor(&session, "j");
    EXPECT_EQ(first, hli_find_cursor(&session, "k"));
    EXPECT_EQ(other, hli_find_cursor(&session, "J"));
    // The lookup before this one ended on "j", so this search starts from a record of another name
    // and must still come round to the older "k".
    EXPECT_EQ(first, hli_find_cursor(&session, "k"));
    // This removes the very record the last lookup found. The next lookup must not start from the
    // freed record.
    hli_remove_cursor(&session, first);
    EXPECT_EQ(second, hli_find_cursor(&session, "k"));
}

TEST_F(registry_fixture, EachConnectionHasItsOwnNames) {
    hli_connection *c1 = connect("c1");
    hli_statement *s_in_c1 = hli_add_statement(&session, "s");
    hli_cursor *k_in_c1 = hli_add_cursor(&session, "k");
    hli_connection *c2 = connect("c2");
    // c2 is current now, so the "s" owned by c1 is out of sight although it still exists.
    EXPECT_EQ(nullptr, hli_find_statement(&session, "s"));
    hli_statement *s_in_c2 = hli_add_statement(&session, "s");
    EXPECT_EQ(s_in_c2, hli_find_statement(&session, "s"));
    EXPECT_EQ(nullptr, hli_find_cursor(&session, "k"));
    // Assigning current is all it takes to switch; the records of c1 were kept while c2 was in
    // use.
    session.current = c1;
    EXPECT_EQ(s_in_c1, hli_find_statement(&session, "s"));
    EXPECT_EQ(k_in_c1, hli_find_cursor(&session, "k"));
    // Connections are looked up in the session's own list, so c2 is found while c1 is current.
    EXPECT_EQ(c1, hli_find_connection(&session, "C1"));
    EXPECT_EQ(c2, hli_find_connection(&session, "c2"));
}

TEST_F(registry_fixture, ADroppedStatementRemovesItsClosedCursorsAndOrphansTheOpenOne) {
    connect("");
    declare("a", "s1", 0);
    hli_cursor *open_one = declare("b", "s1", 1);
    open_one->result_sqlda = hli_sqlda_alloc(2);
    open_one->result_sqlda->sqlvar[0].sqldata = (char *)hli_mem_zalloc(8);
    declare("c", "S1", 0);  // differs only in letter case: declared over it too
    declare("d", "s2", 0);
    declare("e", "s2", 1);
    ASSERT_NE(nullptr, hli_find_cursor(&session, "c"));  // the one found last goes too
    hli_drop_statement_cursors(&session, "s1");
    EXPECT_EQ(nullptr, hli_find_cursor(&session, "c"));
    // Of the three cursors over s1, the closed a and c are gone and the open b stays. Those over
    // s2 remain whether open or closed, and the order of the survivors is unchanged.
    EXPECT_EQ((std::vector<std::string>{"b", "d", "e"}), cursor_names());
    // With its statement name emptied, b no longer matches a statement called s1, yet it stays
    // open and keeps its descriptor and buffer for the rows still to be read.
    EXPECT_STREQ("", open_one->statement_name);
    EXPECT_EQ(1, open_one->is_open);
    ASSERT_NE(nullptr, open_one->result_sqlda);
    EXPECT_NE(nullptr, open_one->result_sqlda->sqlvar[0].sqldata);
    EXPECT_STREQ("s2", hli_find_cursor(&session, "d")->statement_name);
    // The released connection takes the open cursor's descriptor, buffer and
    // indicators with it (the leak check of the sanitizer build sees them).
}

TEST_F(registry_fixture, RemovingAConnectionFreesItsRecordsAndClearsCurrent) {
    hli_connection *c1 = connect("c1");
    hli_add_statement(&session, "s");
    hli_cursor *k = declare("k", "s", 1);
    k->result_sqlda = hli_sqlda_alloc(1);
    k->result_sqlda->sqlvar[0].sqldata = (char *)hli_mem_zalloc(4);
    // Added after c1 and not made current, so removing c1 takes the head of a list of two: first
    // must move on to c2 while last stays there.
    hli_connection *c2 = hli_add_connection(&session, "c2");
    session.current = c1;
    hli_remove_connection(&session, c1);
    // The remaining connection is not promoted; current stays null until something sets it.
    EXPECT_EQ(nullptr, session.current);
    EXPECT_EQ((hli_link *)c2, session.connections.first);
    EXPECT_EQ((hli_link *)c2, session.connections.last);
    hli_remove_connection(&session, nullptr);  // nothing
    EXPECT_EQ((hli_link *)c2, session.connections.first);
}

TEST_F(registry_fixture, ConnectionsAreAppendedAndTheOlderOfTwoNamesIsFound) {
    hli_connection *a = hli_add_connection(&session, "same");
    hli_connection *b = hli_add_connection(&session, "SAME");
    hli_connection *unnamed = hli_add_connection(&session, "");
    EXPECT_EQ((hli_link *)a, session.connections.first);
    EXPECT_EQ((hli_link *)unnamed, session.connections.last);
    EXPECT_EQ(a, hli_find_connection(&session, "Same"));
    // The empty name is matched like any other. It is no wildcard, as the failed search for
    // "other" shows with the unnamed connection in the list.
    EXPECT_EQ(unnamed, hli_find_connection(&session, ""));
    EXPECT_EQ(nullptr, hli_find_connection(&session, "other"));
    hli_remove_connection(&session, a);
    EXPECT_EQ(b, hli_find_connection(&session, "same"));
}

TEST_F(registry_fixture, RunningOutOfMemoryLinksNothing) {
    // Makes the next allocation fail, once: connect("c") below succeeds without any reset, and the
    // failure is armed again before each later call under test.
    hli_mem_fail_at(1);
    EXPECT_EQ(nullptr, hli_add_connection(&session, "c"));
    EXPECT_TRUE(hli_mem_failed());
    EXPECT_EQ(nullptr, session.connections.first);
    connect("c");
    hli_mem_fail_at(1);
    EXPECT_EQ(nullptr, hli_add_statement(&session, "s"));
    hli_mem_fail_at(1);
    EXPECT_EQ(nullptr, hli_add_cursor(&session, "k"));
    EXPECT_EQ(nullptr, session.current->statements.first);
    EXPECT_EQ(nullptr, session.current->cursors.first);
    // After the failures the connection is still usable, and the same name can be added.
    EXPECT_NE(nullptr, hli_add_statement(&session, "s"));
}

TEST_F(registry_fixture, StartingTheClientHappensOnce) {
    EXPECT_EQ(0, session.client_started);
    hli_client_ensure_started(&session);
    EXPECT_EQ(1, session.client_started);
    EXPECT_EQ((int32_t)sizeof(SQLCA), session.sqlca.sqlcabc);  // cli_startup filled it
    // Zero serves as a marker: a second cli_startup would fill the length in again, so finding it
    // still 0 afterwards proves the call was skipped.
    session.sqlca.sqlcabc = 0;
    hli_client_ensure_started(&session);
    EXPECT_EQ(0, session.sqlca.sqlcabc);  // not called again
    // Balances the one startup, since TearDown releases connections but does not shut the client
    // down.
    cli_cleanup(&session.sqlca);
}

}  // namespace
