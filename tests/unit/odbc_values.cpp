// Values and cursors through the ODBC engine, end to end through the
// exports, on each driver (SQLite's, MariaDB's, PostgreSQL's): a value
// longer than the driver describes its column comes whole to FETCH INTO,
// field access and query to memory, with no HLI_TRUNCATED, because
// describe sizes the result buffers for every value the column can hold;
// a change with RETURNING is a cursor that runs once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "odbc_sources.h"
#include "pg_server.h"
#include "tarvcalt.h"

namespace {

using tarv_test::fake_host;
using tarv_test::temp_folder;

int32_t exec(const std::string &command) { return tarvexec(command.c_str()); }

// A database of one driver: the START USING DATABASE text and the values
// that the driver describes shorter than they are.
struct odbc_target {
    std::string connect;              // START USING DATABASE ... (no AS)
    std::vector<std::string> types;   // declared types of the columns c0, c1 ...
    std::vector<std::string> values;  // literals of values longer than described
    std::vector<std::string> texts;   // their text as fetched
};

struct driver {
    const char *name;
    pg_server_status (*setup)(const temp_folder &dir, odbc_target *t, std::string *why);
};

bool has_driver(const char *name, std::string *why) {
    return tarv_odbc_driver_ready(name, why) == PG_SERVER_READY;
}

const std::string kDecimal =
    "-12345678901234567890123456789012345.123456789012345678901234567891";

pg_server_status sqlite_target(const temp_folder &dir, odbc_target *t, std::string *why) {
    if (!has_driver(TARV_ODBC_SQLITE, why)) return PG_SERVER_UNAVAILABLE;
    t->connect = std::string("START USING DATABASE 'odbc:DRIVER=") + TARV_ODBC_SQLITE +
                 ";Database=" + dir.file("v.db") + "' USER u IDENTIFIED BY p";
    t->types = {"VARCHAR(3)", "INTEGER"};
    t->values = {"'" + std::string(300, 'v') + "'", "'a long text in an integer column'"};
    t->texts = {std::string(300, 'v'), "a long text in an integer column"};
    return PG_SERVER_READY;
}

pg_server_status mariadb_target(const temp_folder &, odbc_target *t, std::string *why) {
    maria_server srv;
    std::string db;
    pg_server_status st = tarv_maria_odbc_database(false, &srv, &db, why);
    if (st != PG_SERVER_READY) return st;
    t->connect = "START USING DATABASE 'odbc:" + tarv_maria_odbc_string(srv, 1, db) +
                 "' USER " + srv.user + " IDENTIFIED BY " + srv.password;
    t->types = {"DECIMAL(65,30)", "TIME"};
    t->values = {kDecimal, "'-838:59:59'"};
    t->texts = {kDecimal, "-838:59:59"};
    return PG_SERVER_READY;
}

pg_server_status postgres_target(const temp_folder &, odbc_target *t, std::string *why) {
    if (!has_driver(TARV_ODBC_POSTGRESQL, why)) return PG_SERVER_UNAVAILABLE;
    pg_server srv;
    pg_server_status st = tarv_pg_server(&srv, why);
    if (st != PG_SERVER_READY) return st;
    std::string schema;
    if (tarv_pg_new_schema(srv, &schema, why) != 0) return PG_SERVER_BROKEN;
    t->connect = "START USING DATABASE 'odbc:" + tarv_pg_odbc_string(srv, schema) + "' USER " +
                 srv.user + " IDENTIFIED BY " + srv.password;
    t->types = {"NUMERIC", "VARCHAR", "DECIMAL(65,30)"};
    t->values = {"1e40", "'" + std::string(3000, 'p') + "'", kDecimal};
    t->texts = {"1" + std::string(40, '0'), std::string(3000, 'p'), kDecimal};
    return PG_SERVER_READY;
}

const driver drivers[] = {{"odbc_sqlite", sqlite_target},
                          {"odbc_mariadb", mariadb_target},
                          {"odbc_postgresql", postgres_target}};

struct odbc_values : ::testing::TestWithParam<driver> {
    temp_folder dir;
    fake_host host;
    odbc_target t;
    void SetUp() override {
        std::string why;
        pg_server_status st = GetParam().setup(dir, &t, &why);
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, exec(t.connect)) << last_error();
    }
    void TearDown() override {
        exec("STOP USING DATABASE ALL");
        if (!hli_session_released()) hli_session_release();
    }
    static std::string last_error() {
        char text[512];
        tarvlasterror(text, sizeof text);
        return text;
    }
};

TEST_P(odbc_values, AValueLongerThanDescribedComesWholeEveryWay) {
    std::string create = "EXECUTE IMMEDIATE CREATE TABLE w (n INTEGER";
    std::string insert = "EXECUTE IMMEDIATE INSERT INTO w VALUES (1";
    std::string select = "PREPARE q FROM 'SELECT - 92 * - ( - NULLIF ( 46, 58 ) )";
    std::string into = "FETCH k INTO :e:ei";
    std::string whole = "-4232";
    for (size_t i = 0; i < t.types.size(); i++) {
        std::string c = "c" + std::to_string(i);
        create += ", " + c + " " + t.types[i];
        insert += ", " + t.values[i];
        select += ", " + c;
        into += ", :" + c + ":" + c + "i";
        whole += "\t" + t.texts[i];
    }
    ASSERT_EQ(HLI_OK, exec(create + ")")) << last_error();
    ASSERT_EQ(HLI_OK, exec(insert + ")")) << last_error();
    ASSERT_EQ(HLI_OK, exec(select + " FROM w'")) << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE k CURSOR FOR q"));
    ASSERT_EQ(HLI_OK, exec("OPEN k")) << last_error();
    // FETCH INTO: every value whole, indicators 0.
    ASSERT_EQ(HLI_OK, exec(into)) << last_error();
    EXPECT_EQ("-4232", host.value_of("e"));
    EXPECT_EQ("0", host.value_of("ei"));
    for (size_t i = 0; i < t.types.size(); i++) {
        std::string c = "c" + std::to_string(i);
        SCOPED_TRACE(t.types[i]);
        EXPECT_EQ(t.texts[i], host.value_of(c));
        EXPECT_EQ("0", host.value_of(c + "i"));
    }
    // Field access of the same row.
    for (size_t i = 0; i <= t.types.size(); i++) {
        const std::string &want = i == 0 ? std::string("-4232") : t.texts[i - 1];
        SCOPED_TRACE("field " + std::to_string(i));
        std::vector<char> buf(want.size() + 8);
        int16_t ind = 99;
        EXPECT_EQ(HLI_OK, tarvgetfield("k", (int32_t)i, &ind, buf.data(), (int32_t)buf.size()));
        EXPECT_EQ(0, ind);
        EXPECT_EQ(want, std::string(buf.data()));
    }
    // Query to memory from the start: the row whole.
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k")) << last_error();
    std::vector<char> page(8192);
    EXPECT_EQ(HLI_OK, tarvquerytomem("k", page.data(), (int32_t)page.size(), 1, 0))
        << last_error();
    EXPECT_EQ(whole + "\r\n", std::string(page.data()));
    EXPECT_EQ(HLI_OK, exec("CLOSE k"));
}

// A change with RETURNING through the commands: PREPARE, DECLARE, OPEN
// (which runs it, and then describes its columns, which MariaDB's and
// SQLite's drivers tell only now), FETCH in every direction; it ran once.
TEST_P(odbc_values, AChangeWithReturningIsACursorThatRunsOnce) {
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE CREATE TABLE r (n INTEGER)")) << last_error();
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE INSERT INTO r VALUES (1), (2), (3)"))
        << last_error();
    ASSERT_EQ(HLI_OK, exec("PREPARE d FROM 'DELETE FROM r WHERE n > 1 RETURNING n'"))
        << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE k CURSOR FOR d")) << last_error();
    ASSERT_EQ(HLI_OK, exec("OPEN k")) << last_error();
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE -1 k INTO :last")) << last_error();
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k INTO :first")) << last_error();
    EXPECT_EQ(HLI_OK, exec("FETCH RELATIVE 1 k INTO :second")) << last_error();
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH RELATIVE 1 k INTO :none"));
    std::string both = host.value_of("first") + host.value_of("second");
    EXPECT_TRUE(both == "23" || both == "32") << both;
    EXPECT_EQ(host.value_of("second"), host.value_of("last"));
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("PREPARE c FROM 'SELECT count(*) FROM r'"));
    ASSERT_EQ(HLI_OK, exec("DECLARE kc CURSOR FOR c"));
    ASSERT_EQ(HLI_OK, exec("OPEN kc"));
    ASSERT_EQ(HLI_OK, exec("FETCH kc INTO :left")) << last_error();
    EXPECT_EQ("1", host.value_of("left"));
    EXPECT_EQ(HLI_OK, exec("CLOSE kc"));
}

void PrintTo(const driver &d, std::ostream *os) { *os << d.name; }

INSTANTIATE_TEST_SUITE_P(Drivers, odbc_values, ::testing::ValuesIn(drivers),
                         [](const ::testing::TestParamInfo<driver> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
