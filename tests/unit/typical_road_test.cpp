// The road a typical host takes, in one piece, through the exports only:
// register the callbacks, connect, prepare, declare and open a cursor,
// fetch into host variables, read a field of the same row, take the
// following rows as text, close, and disconnect, which releases the
// session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "tarvcalt.h"

namespace {

TEST(TypicalRoad, FromRegisteringTheCallbacksToTheReleaseOfTheSession) {
    tarv_test::temp_folder dir;
    std::string file = dir.file("road.db");
    ASSERT_EQ("", tarv_test::db_exec(file,
                                     "create table people(name text, town text);"
                                     "insert into people values ('Ada', 'Leeds'),"
                                     " ('Bo', NULL), ('Cy', 'Oslo'), ('Di', 'Rome');"));
    int sessions = hli_session_count();
    tarv_test::fake_host host;
    host.put("db", file);
    host.put("user", "u");
    host.put("password", "p");
    ASSERT_EQ(HLI_OK, host.install());

    ASSERT_EQ(HLI_OK, tarvexec("START USING DATABASE :db AS c1 USER :user IDENTIFIED BY "
                               ":password"));
    ASSERT_EQ(HLI_OK, tarvexec("PREPARE s1 FROM SELECT name, town FROM people ORDER BY name"));
    ASSERT_EQ(HLI_OK, tarvexec("DECLARE k1 CURSOR FOR s1"));
    ASSERT_EQ(HLI_OK, tarvexec("OPEN k1"));

    ASSERT_EQ(HLI_OK, tarvexec("FETCH k1 INTO :name, :town:town_ind"));
    EXPECT_EQ("Ada", host.value_of("name"));
    EXPECT_EQ("Leeds", host.value_of("town"));
    EXPECT_EQ("0", host.value_of("town_ind"));

    char field[16];
    int16_t ind = 99;
    EXPECT_EQ(HLI_OK, tarvgetfield("k1", 1, &ind, field, sizeof field));
    EXPECT_STREQ("Leeds", field);
    EXPECT_EQ(0, ind);

    char text[256];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(HLI_OK, tarvquerytomem("k1", text, sizeof text, 1, 0));
    EXPECT_STREQ("Bo\t\r\nCy\tOslo\r\nDi\tRome\r\n", text);

    ASSERT_EQ(HLI_OK, tarvexec("CLOSE k1"));
    EXPECT_EQ(HLI_NO_CURSOR, tarvgetfield("k1", 0, &ind, field, sizeof field));

    EXPECT_EQ(sessions + 1, hli_session_count());
    EXPECT_EQ(HLI_OK, tarvexec("STOP USING DATABASE"));
    EXPECT_EQ(sessions, hli_session_count());
    // A fresh session: nothing saved, no callbacks.
    char message[100];
    EXPECT_EQ(HLI_OK, tarvlasterror(message, sizeof message));
    EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("CLOSE :k"));
    hli_session_release();
    EXPECT_EQ(sessions, hli_session_count());
}

}  // namespace
