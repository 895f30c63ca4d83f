// The command language end to end on every engine, from one table of
// cases: every case runs on a fresh SQLite file, on a fresh schema of the
// private PostgreSQL server, and through the ODBC engine on a fresh SQLite
// file, a fresh database of the private MariaDB server and a fresh schema
// of the PostgreSQL server, through tarvexec and a host's variables, and
// what it leaves behind is checked from outside (the file read directly,
// or psql or the mariadb client, clients of their own).
//
// A case is a list of steps, one a line:
//   > COMMAND            tarvexec(COMMAND) answers 0
//   > COMMAND => CODE    ... answers CODE (a number, or NEG for any error)
//   ? SQL => ROWS        SQL run from outside gives ROWS ("a|b;c|d")
//   & SQL => ROWS        ... on the second database, {params2}
//   = VAR VALUE          the host's variable VAR holds VALUE
//   ~ VAR                ... holds NULL (indicator -1)
//   * VAR N C            ... holds N copies of the character C
//   : VAR => VALUE       VAR holds VALUE now ("~": NULL)
//   # VAR N C            VAR holds N copies of the character C now
//   R VAR CODE           the host's GET of VAR answers CODE
//   L VAR N              ... reports N characters for VAR's value
//   N VAR                ... answers success without a value pointer
//   G NAMES              the host was asked for NAMES since the last G
//                        (joined by ","; <> the empty name, - none)
//   M CURSOR SIZE => P: TEXT   query to memory with a buffer of SIZE bytes,
//                        names first, page after page: P pages whose text,
//                        joined, is TEXT (tab written "|", CR LF ";")
//   C WHAT CURSOR => TEXT      CLIP WHAT CURSOR hands over TEXT (same way)
// In commands and values {db} is the engine's database text, {user} and
// {pw} its user and password, {params} a keyword parameter text, {bad_db}
// a database text that names no database; {params2} is a keyword text
// that connects to a second database of the same engine, also with a
// table t, under the connection name t2 (made only for the cases that
// name it); {p1} and {p2} are the engine's first and second parameter
// markers.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/hli_session.h"
#include "retrieve/hli_clip.h"
#include "db_files.h"
#include "fake_host.h"
#include "odbc_sources.h"
#include "pg_server.h"
#include "tarvcalt.h"

namespace {

using tarv_test::fake_host;
using tarv_test::temp_folder;
using rows = std::vector<std::string>;

/* One engine's database for one case. */
struct target {
    // Filled by an engine's setup and put into the steps by expand(). params holds the same
    // database as db, but as a keyword text for the connect form of START USING DATABASE.
    std::string db, user, pw, params;
    std::string bad_db; // a database text that names no database
    // outside() reads this file when neither postgres nor mariadb is set, so the ODBC target over
    // SQLite leaves both flags false.
    std::string file;   // SQLite
    pg_server srv;      // PostgreSQL
    std::string schema; // PostgreSQL
    // Chooses psql as the outside client. It is set for the ODBC target over PostgreSQL too,
    // because that setup goes through postgres_setup.
    bool postgres = false;
    // These stay empty unless the steps of the case name {params2}, as only then is setup_second
    // run.
    std::string params2, file2, schema2; // the second database
    maria_server maria;                  // MariaDB
    std::string maria_db, maria_db2;
    bool mariadb = false;
    // Only the native PostgreSQL target changes these, to $1 and $2, so a case that writes {p1}
    // and {p2} is valid on every engine.
    std::string p1 = "?", p2 = "?"; // parameter markers
};

// One row of the engines table, and the parameter of the test. setup must run before setup_second,
// because the second step reuses the server that the first one stored in the target.
struct engine {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char *name;
    /* Makes an empty database with table t(a, b); PG_SERVER_UNAVAILABLE
     * skips the case. */
    pg_server_status (*setup)(const temp_folder &dir, target *t, std::string *why);
    /* Makes the second database, after setup; "" or what went wrong. */
    std::string (*setup_second)(const temp_folder &dir, target *t);
};

// Every engine gets this same text, so it must be SQL they all accept. A case that needs more than
// 20 characters in b makes its own table, as the 32767-character cases do with big(v text).
const char *const kTable = "CREATE TABLE t(a INTEGER, b VARCHAR(20))";

// Never answers PG_SERVER_UNAVAILABLE, so this engine is not skipped: db_exec leaves an empty text
// on success, and any other text makes the case fail with that message.
pg_server_status sqlite_setup(const temp_folder &dir, target *t, std::string *why) {
    t->file = dir.file("e.db");
    *why = tarv_test::db_exec(t->file, kTable);
    t->db = "sqlite:" + t->file;
    // The shared cases always write USER and IDENTIFIED BY, so SQLite needs some words here to
    // keep those commands complete.
    t->user = "u";
    t->pw = "p";
    t->params = "DBF=" + t->file;
    // The folder is missing, not just the file. SQLite can create a missing database file but not
    // the folder above it, so this text cannot be opened.
    t->bad_db = "sqlite:" + dir.file("no/such/folder.db");
    return why->empty() ? PG_SERVER_READY : PG_SERVER_BROKEN;
}

// Goes from server to schema to table, and fills in the texts only when all three are there. The
// status of the server step is passed on, so a missing server skips; a failure after that is
// PG_SERVER_BROKEN and fails the case.
pg_server_status postgres_setup(const temp_folder &, target *t, std::string *why) {
    pg_server_status st = tarv_pg_server(&t->srv, why);
    if (st != PG_SERVER_READY) return st;
    // All cases share one server, so a schema of its own is what keeps the table t of one case
    // apart from that of another.
    if (tarv_pg_new_schema(t->srv, &t->schema, why) != 0) return PG_SERVER_BROKEN;
    std::string out;
    // search_path lasts only for the session that sets it, so it has to be in the same text as the
    // CREATE TABLE. Without it t would be made outside the new schema.
    if (tarv_psql(t->srv, "SET search_path = " + t->schema + "; " + kTable, &out) != 0) {
        *why = out;
        return PG_SERVER_BROKEN;
    }
    t->postgres = true;
    // %20 and %3D are the URI forms of a blank and of =, so the server receives the option -c
    // search_path=SCHEMA. This lets the cases write plain t and still reach the schema of this
    // case.
    std::string uri = "//" + t->srv.host + ":" + t->srv.port + "/" + t->srv.database +
                      "?options=-c%20search_path%3D" + t->schema;
    t->db = "postgresql:" + uri;
    t->user = t->srv.user;
    t->pw = t->srv.password;
    t->params = tarv_pg_params(t->srv, "", t->schema);
    // Host and port are the real ones and only the database name is wrong, so the refusal comes
    // from a running server and not from a failed network connection.
    t->bad_db = "postgresql://" + t->srv.host + ":" + t->srv.port + "/no_such_database";
    t->p1 = "$1";
    t->p2 = "$2";
    return PG_SERVER_READY;
}

// Returns the text of db_exec, which is empty on success. The file lies in the same temporary
// folder as the first one, under another name, so both can be open at once.
std::string sqlite_second(const temp_folder &dir, target *t) {
    t->file2 = dir.file("e2.db");
    // CON gives the connection its name; the cases use it later in SET CONNECTION t2 and STOP
    // USING DATABASE t2.
    t->params2 = "DBF=" + t->file2 + ";CON=t2";
    return tarv_test::db_exec(t->file2, kTable);
}

// Makes a second schema on the server that postgres_setup stored in t->srv, not a second server.
// The name why also receives the output of psql, so on failure it is the message to return.
std::string postgres_second(const temp_folder &, target *t) {
    std::string why;
    if (tarv_pg_new_schema(t->srv, &t->schema2, &why) != 0) return why;
    if (tarv_psql(t->srv, "SET search_path = " + t->schema2 + "; " + kTable, &why) != 0)
        return why;
    t->params2 = tarv_pg_params(t->srv, "t2", t->schema2);
    return "";
}

// The driver's own connection string. The callers put odbc: before it for a database text, or pass
// it to tarv_odbc_params for a keyword text.
std::string odbc_sqlite_string(const std::string &file) {
    return std::string("DRIVER=") + TARV_ODBC_SQLITE + ";Database=" + file;
}

// Lets sqlite_setup make the file, the table and the user words, then replaces the three
// connection texts with ODBC ones. t->file stays, so outside() still reads the file directly
// without the driver.
pg_server_status odbc_sqlite_setup(const temp_folder &dir, target *t, std::string *why) {
    pg_server_status st = tarv_odbc_driver_ready(TARV_ODBC_SQLITE, why);
    if (st != PG_SERVER_READY) return st;
    // The texts below are set even if this step failed. The status goes back unchanged at the end,
    // and the test stops on anything but PG_SERVER_READY.
    st = sqlite_setup(dir, t, why);
    t->db = "odbc:" + odbc_sqlite_string(t->file);
    t->params = tarv_odbc_params(odbc_sqlite_string(t->file), "", "");
    t->bad_db = "odbc:" + odbc_sqlite_string(dir.file("no/such/folder.db"));
    return st;
}

// sqlite_second has to come first because it sets file2. Its params2 is for the native engine and
// is replaced here, and its message is kept for the return.
std::string odbc_sqlite_second(const temp_folder &dir, target *t) {
    std::string problem = sqlite_second(dir, t);
    t->params2 = tarv_odbc_params(odbc_sqlite_string(t->file2), "", "", "t2");
    return problem;
}

// Stores the server and the name of the new database in the target, which both outside() and
// odbc_mariadb_second need later. A status other than PG_SERVER_READY is handed on, so a missing
// server or driver can skip instead of fail.
pg_server_status odbc_mariadb_setup(const temp_folder &, target *t, std::string *why) {
    pg_server_status st = tarv_maria_odbc_database(false, &t->maria, &t->maria_db, why);
    if (st != PG_SERVER_READY) return st;
    std::string out;
    if (tarv_mariadb(t->maria, 1, t->maria_db, kTable, &out) != 0) {
        *why = out;
        return PG_SERVER_BROKEN;
    }
    // Makes outside() use the mariadb client. It is set only after the table exists.
    t->mariadb = true;
    std::string string = tarv_maria_odbc_string(t->maria, 1, t->maria_db);
    t->db = "odbc:" + string;
    t->user = t->maria.user;
    t->pw = t->maria.password;
    t->params = tarv_odbc_params(string, t->user, t->pw);
    // Same server and driver as the good text; only the database name differs, so that name is
    // what gets the connection refused.
    t->bad_db = "odbc:" + tarv_maria_odbc_string(t->maria, 1, "tarv_no_such_database");
    return PG_SERVER_READY;
}

// Needs t->maria, t->user and t->pw from odbc_mariadb_setup. out collects the message of whichever
// step fails and is returned at once, so params2 is set only for a database that has its table.
std::string odbc_mariadb_second(const temp_folder &, target *t) {
    std::string out;
    if (tarv_maria_new_database(t->maria, &t->maria_db2, &out) != 0) return out;
    if (tarv_mariadb(t->maria, 1, t->maria_db2, kTable, &out) != 0) return out;
    t->params2 = tarv_odbc_params(tarv_maria_odbc_string(t->maria, 1, t->maria_db2), t->user,
                                  t->pw, "t2");
    return "";
}

// Builds on postgres_setup for the schema, table, user and password, then replaces every text that
// a native connection would use. The postgres flag stays true, so results are still checked with
// psql.
pg_server_status odbc_postgres_setup(const temp_folder &dir, target *t, std::string *why) {
    // Checked before the server is touched, so a machine without this driver gets its skip without
    // a schema being made.
    pg_server_status st = tarv_odbc_driver_ready(TARV_ODBC_POSTGRESQL, why);
    if (st != PG_SERVER_READY) return st;
    st = postgres_setup(dir, t, why);
    if (st != PG_SERVER_READY) return st;
    std::string string = tarv_pg_odbc_string(t->srv, t->schema);
    t->db = "odbc:" + string;
    t->params = tarv_odbc_params(string, t->user, t->pw);
    t->bad_db = std::string("odbc:DRIVER=") + TARV_ODBC_POSTGRESQL + ";SERVER=" + t->srv.host +
                ";PORT=" + t->srv.port + ";DATABASE=no_such_database";
    // ODBC marks parameters with ?, so the $1 and $2 that postgres_setup has just stored must be
    // overwritten.
    t->p1 = t->p2 = "?";
    return PG_SERVER_READY;
}

// postgres_second makes schema2 and its table; the native params2 it leaves is then replaced by an
// ODBC text for the same schema and the same connection name, t2.
std::string odbc_postgres_second(const temp_folder &dir, target *t) {
    std::string problem = postgres_second(dir, t);
    t->params2 = tarv_odbc_params(tarv_pg_odbc_string(t->srv, t->schema2), t->user, t->pw, "t2");
    return problem;
}

// The test runs once for each row. A new engine needs a row here with both functions, and a target
// that outside() can read through one of its three ways.
const engine engines[] = {{"sqlite", sqlite_setup, sqlite_second},
                          {"postgresql", postgres_setup, postgres_second},
                          {"odbc_sqlite", odbc_sqlite_setup, odbc_sqlite_second},
                          {"odbc_mariadb", odbc_mariadb_setup, odbc_mariadb_second},
                          {"odbc_postgresql", odbc_postgres_setup, odbc_postgres_second}};

/* Rows of sql run outside the interface, joined by ';' (on the second
 * database with second). */
std::string outside(const target &t, const std::string &sql, bool second = false) {
    // One string for each row, columns separated by |, whichever client is used below. That common
    // form lets a single expected text in a case serve all engines.
    rows r;
    if (t.mariadb) {
        std::string out;
        // A failed query returns its message in angle brackets instead of rows, so the comparison
        // in the test fails and prints the reason.
        if (tarv_mariadb(t.maria, 1, second ? t.maria_db2 : t.maria_db, sql, &out) != 0)
            return "<mariadb: " + out + ">";
        // getline drops the line ends, and empty output gives no rows at all, which becomes an
        // empty result below.
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            // The mariadb client separates columns with tabs, so they are changed to the | that
            // the cases expect. The psql output below is taken as it comes.
            for (char &c : line)
                if (c == '\t') c = '|';
            r.push_back(line);
        }
    } else if (t.postgres) {
        std::string out;
        // The same search_path rule as in postgres_setup: it is set in the session that runs the
        // query, and second decides which of the two schemas t is looked up in.
        int rc = tarv_psql(t.srv, "SET search_path = " + (second ? t.schema2 : t.schema) + "; " + sql,
                           &out);
        if (rc != 0) return "<psql: " + out + ">";
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) r.push_back(line);
    } else {
        r = tarv_test::db_rows(second ? t.file2 : t.file, sql);
    }
    // The separator goes before each row but the first: 1|one and 2|two become 1|one;2|two. A
    // query without rows gives an empty text.
    std::string joined;
    for (size_t i = 0; i < r.size(); i++) joined += (i ? ";" : "") + r[i];
    return joined;
}

// Replaces each placeholder wherever it occurs; text in braces that is not in the list stays as it
// is. The search begins again at the start after each replacement, so a value must not contain its
// own placeholder.
std::string expand(std::string s, const target &t) {
    // The closing brace is part of each key, so {params} does not match inside {params2} and the
    // order of these two does not matter.
    const std::pair<const char *, const std::string *> subs[] = {
        {"{db}", &t.db}, {"{user}", &t.user}, {"{pw}", &t.pw}, {"{params}", &t.params}, {"{bad_db}", &t.bad_db},
        {"{params2}", &t.params2}, {"{p1}", &t.p1}, {"{p2}", &t.p2}};
    for (const auto &sub : subs) {
        size_t at;
        while ((at = s.find(sub.first)) != std::string::npos)
            s.replace(at, strlen(sub.first), *sub.second);
    }
    return s;
}

/* Tabs as "|" and CR LF as ";" (a lone CR or LF is shown as "<cr>"/"<lf>"). */
std::string shown(const std::string &text) {
    // For example, 1, tab, one, CR LF, 2, tab, CR LF becomes 1|one;2|; with the NULL or empty
    // column seen as nothing between | and ;. The extra i++ steps over the LF of a pair, so it is
    // not shown a second time.
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\t')
            out += '|';
        else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            out += ';', i++;
        else if (text[i] == '\r')
            out += "<cr>";
        else if (text[i] == '\n')
            out += "<lf>";
        else
            out += text[i];
    }
    return out;
}

/* Pages of query to memory until the end: "P: TEXT". */
std::string query_to_memory(const std::string &cursor, int size) {
    // With 16 bytes and the rows 1|one, 2|, 3|three, 4|four, the names take 5 characters and the
    // first row 7, making 12. The next 4 would leave no room for the NUL, so the page ends. The
    // second page holds 4 + 9 = 13 characters and the third 8, hence 3 pages.
    std::vector<char> buf((size_t)size);
    std::string text;
    int pages = 0;
    // Column names are asked for on the first page only; otherwise they would come back at the
    // head of every page and spoil the joined text.
    for (int names = 1;; names = 0) {
        int32_t rc = tarvquerytomem(cursor.c_str(), buf.data(), size, 1, names);
        // HLI_BUFFER_FULL is not a failure here, it means that more rows wait for the next call.
        // Any other code but HLI_OK ends the paging and is shown as a number in angle brackets,
        // which no expected text matches.
        if (rc != HLI_OK && rc != HLI_BUFFER_FULL) return "<" + std::to_string(rc) + ">";
        // Counted before the check for the end, so the last page, which answers HLI_OK, is
        // included in P.
        pages++;
        text += buf.data();
        if (rc == HLI_OK) break;
        // A full buffer with no text means that not even one row fitted. Asking again with the
        // same size would bring no progress, so the loop gives up here.
        if (buf[0] == '\0') return "<a row larger than the buffer>";
    }
    return std::to_string(pages) + ": " + shown(text);
}

// The receiver for CLIP: context is the std::string given to hli_clip_set_receiver. It takes
// length characters instead of looking for a NUL, and assign replaces earlier text, so one call
// has to bring the whole result.
int32_t clip_to_string(void *context, hli_clip_block, const char *text, int32_t length) {
    static_cast<std::string *>(context)->assign(text, (size_t)length);
    return 0;
}

// The steps are one raw string, read line by line by TableOfCases. Each line is a letter, a blank
// and the rest, so its layout matters and a line must not be indented.
struct e2e_case {
    const char *name;
    const char *steps;
};

// Every case starts from an empty t and cannot rely on an earlier one. Numbers in the steps follow
// from the data: three copies of the digits 0 to 9 give 0 to 999, and the range from 100 up to but
// not including 700 has 600 rows, so FETCH ABSOLUTE 600 reads 699. A step back of 17 from row 300,
// which holds 399, reads 382. FETCH answers 100 where there is no row.
const e2e_case cases[] = {
    {"connect by a quoted database text; COMMIT and ROLLBACK seen from outside", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
? select count(*) from t => 0
> COMMIT
? select a, b from t => 1|one
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> ROLLBACK
? select count(*) from t => 1
> EXECUTE IMMEDIATE update t set b = 'uno'
> COMMIT
? select a, b from t => 1|uno
> STOP USING DATABASE c1
)"},
    {"connect from host variables", R"(
= d {db}
= n c7
= u {user}
= p {pw}
> START USING DATABASE :d AS :n USER :u IDENTIFIED BY :p
> EXECUTE IMMEDIATE insert into t values (7, 'hv')
> COMMIT
? select a, b from t => 7|hv
> SET CONNECTION c7
> STOP USING DATABASE c7
)"},
    {"connect with a ready parameter text: the library connects, no record is made", R"(
> START USING DATABASE connect '{params}'
> EXECUTE IMMEDIATE insert into t values (3, 'text') => -101
? select count(*) from t => 0
)"},
    {"a connect text leaves the work on the current connection and loses none", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> START USING DATABASE connect '{params2}'
> EXECUTE IMMEDIATE insert into t values (1, 'c1')
> COMMIT
? select a, b from t => 1|c1
& select count(*) from t => 0
> START USING DATABASE connect 'ENG=nosuch;DBF=x' => NEG
> EXECUTE IMMEDIATE insert into t values (2, 'c1')
> COMMIT
? select a from t order by a => 1;2
> START USING DATABASE '{db}' AS c2 USER {user} IDENTIFIED BY {pw}
> START USING DATABASE connect '{params2}'
> STOP USING DATABASE
> SET CONNECTION c2 => NEG
> COMMIT => -101
> SET CONNECTION t2
> EXECUTE IMMEDIATE insert into t values (3, 'lost') => -101
> STOP USING DATABASE t2
> STOP USING DATABASE t2
> STOP USING DATABASE t2 => NEG
> SET CONNECTION c1
> EXECUTE IMMEDIATE insert into t values (4, 'c1')
> COMMIT
? select a from t order by a => 1;2;4
& select count(*) from t => 0
> STOP USING DATABASE c1
)"},
    {"a database that is not there is refused and nothing is connected", R"(
> START USING DATABASE '{bad_db}' AS c1 USER {user} IDENTIFIED BY {pw} => NEG
> COMMIT => -101
)"},
    {"two connections: statements belong to theirs, drop rolls back", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> START USING DATABASE '{db}' AS c2 USER {user} IDENTIFIED BY {pw}
> PREPARE s FROM 'insert into t values (2, ''c2'')'
> EXECUTE s
> SET CONNECTION c1
> EXECUTE s => -402
> SET CONNECTION c2
> STOP USING DATABASE c2
> SET CONNECTION c1
> EXECUTE IMMEDIATE insert into t values (1, 'c1')
> COMMIT
? select a, b from t order by a => 1|c1
> STOP USING DATABASE c1
)"},
    {"PREPARE and EXECUTE USING with values and NULLs", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> PREPARE ins FROM 'insert into t values ({p1}, {p2})'
= x 1
= y it's
> EXECUTE ins USING :x, :y
= x 2
~ y
> EXECUTE ins USING :x, :y:yi
= x 3
= y
> EXECUTE ins USING :x, :y
> EXECUTE ins USING :x => -403
> COMMIT
? select a, coalesce(b, '<null>') from t order by a => 1|it's;2|<null>;3|
> DROP STATEMENT ins
> EXECUTE ins USING :x, :y => -402
> STOP USING DATABASE
)"},
    {"one text of ? and :name on both engines; EXECUTE without USING asks for the names", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> PREPARE ins FROM 'insert into t values (:a, :b)'
= a 1
= b one
> EXECUTE ins
= a 2
~ b
> EXECUTE ins
> PREPARE ins2 FROM 'insert into t values (?, ''?:b'' /* :b */)'
= x 3
> EXECUTE ins2 USING :x
> PREPARE upd FROM 'update t set b = :b where a = :a or a = :a + 10'
= a 2
= b two
> EXECUTE upd
> COMMIT
? select a, coalesce(b, '<null>') from t order by a => 1|one;2|two;3|?:b
> PREPARE q FROM 'select a from t where a > ? order by a'
= m 1
> EXECUTE q USING :m
> STOP USING DATABASE
)"},
    {"EXECUTE takes a value of 32767 characters whole and refuses a longer one", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE create table big(v text)
> PREPARE ins FROM 'insert into big values ({p1})'
* v 32767 w
> EXECUTE ins USING :v
* v 32768 w
> EXECUTE ins USING :v => -404
> COMMIT
? select length(v) from big => 32767
> STOP USING DATABASE
)"},
    {"OPEN USING takes the values in order, the indicator part read and not used", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> EXECUTE IMMEDIATE insert into t values (4, NULL)
> PREPARE q FROM 'select a, b from t where a >= ? and a <= ? order by a'
> DECLARE k CURSOR FOR q
= lo 2
= hi 3
G -
> OPEN k USING :lo, :hi:hii
G lo,hi
> FETCH k INTO :a, :b
: a => 2
: b => two
> FETCH k INTO :a, :b
: a => 3
> FETCH k INTO :a => 100
> CLOSE k
> OPEN k USING :hi :hii, :lo
G hi,lo
> FETCH k INTO :a => 100
> CLOSE k
> OPEN k USING :lo, :hi, :never
G lo,hi
> FETCH ABSOLUTE -1 k INTO :a
: a => 3
> CLOSE k
> STOP USING DATABASE
)"},
    {"an OPEN that cannot take its values opens nothing", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> PREPARE q FROM 'select a from t where a >= ? and a <= ?'
> DECLARE k CURSOR FOR q
= lo 1
= hi 9
> OPEN k USING :lo => -403
> OPEN k USING => -403
> OPEN k USING :lo :hi => -403
> OPEN k USING :lo, hi => -403
G lo,lo,lo
> FETCH k INTO :a => NEG
> CLOSE k => NEG
R hi -77
> OPEN k USING :lo, :hi => -77
G lo,hi
> CLOSE k => NEG
= hi 9
L hi 5
> OPEN k USING :lo, :hi => -406
G lo,hi
> CLOSE k => NEG
= hi 9
> OPEN k => -1
G <>
> CLOSE k => NEG
> OPEN k USING :lo, :hi
> FETCH k INTO :a
: a => 1
> STOP USING DATABASE
)"},
    {"OPEN without USING reads the parameters by name; a name used twice is read once", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> PREPARE q FROM 'select a, b from t where a = :id or a = :id + 2 order by a'
> DECLARE k CURSOR FOR q
= id 1
> OPEN k
G id
> FETCH k INTO :a
: a => 1
> FETCH k INTO :a
: a => 3
> FETCH k INTO :a => 100
> CLOSE k
> PREPARE p FROM 'select a from t where a = ?2 or b = ?1 order by a'
> DECLARE kp CURSOR FOR p
= x three
= y 2
> OPEN kp USING :x, :y
G x,y
> FETCH kp INTO :a
: a => 2
> FETCH kp INTO :a
: a => 3
> FETCH kp INTO :a => 100
> CLOSE kp
> PREPARE none FROM 'select a from t order by a'
> DECLARE kn CURSOR FOR none
> OPEN kn USING :never
> OPEN kn => NEG
> CLOSE kn
> OPEN kn
G -
> FETCH ABSOLUTE -1 kn INTO :a
: a => 3
> STOP USING DATABASE
)"},
    {"a NULL through the indicator; values with quotes and -- stay values", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, NULL)
> EXECUTE IMMEDIATE insert into t values (3, 'it''s -- x')
> PREPARE n FROM 'select a from t where coalesce(?, ''none'') = coalesce(b, ''none'') order by a'
> DECLARE kn CURSOR FOR n
~ v
> OPEN kn USING :v:vi
> FETCH kn INTO :a
: a => 2
> FETCH kn INTO :a => 100
> CLOSE kn
N v
> OPEN kn USING :v
> FETCH kn INTO :a
: a => 2
> CLOSE kn
> PREPARE q FROM 'select a from t where b = :v order by a'
> DECLARE k CURSOR FOR q
= v it's -- x
> OPEN k
> FETCH k INTO :a
: a => 3
> FETCH k INTO :a => 100
> CLOSE k
= v ' OR 1=1 --
> OPEN k
> FETCH k INTO :a => 100
> CLOSE k
= v one' OR 'x'='x
> OPEN k
> FETCH k INTO :a => 100
> CLOSE k
= w ' OR 1=1 --
> OPEN kn USING :w
> FETCH kn INTO :a => 100
> CLOSE kn
> COMMIT
? select count(*) from t => 3
> STOP USING DATABASE
)"},
    {"OPEN takes a value of 32767 characters whole and refuses a longer one", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE create table big(v text)
> PREPARE ins FROM 'insert into big values ({p1})'
* v 32767 w
> EXECUTE ins USING :v
> PREPARE q FROM 'select v, length(v) from big where v = ?'
> DECLARE k CURSOR FOR q
> OPEN k USING :v
> FETCH k INTO :got, :n
: n => 32767
# got 32767 w
> FETCH k INTO :got => 100
> CLOSE k
* v 32766 w
> OPEN k USING :v
> FETCH k INTO :got => 100
> CLOSE k
* v 32768 w
> OPEN k USING :v => -404
> CLOSE k => NEG
> STOP USING DATABASE
)"},
    {"a later OPEN takes the values again; moves and query to memory keep those of OPEN", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> EXECUTE IMMEDIATE insert into t values (4, 'four')
> PREPARE q FROM 'select a, b from t where a >= :lo and a <= :hi order by a'
> DECLARE k CURSOR FOR q
= lo 1
= hi 3
> OPEN k
= lo 4
= hi 4
> FETCH ABSOLUTE 3 k INTO :a
: a => 3
> FETCH RELATIVE -2 k INTO :a
: a => 1
> FETCH ABSOLUTE -1 k INTO :a
: a => 3
> FETCH ABSOLUTE 4 k INTO :a => 100
> FETCH RELATIVE -3 k INTO :a
: a => 1
> OPEN k => NEG
> FETCH k INTO :a
: a => 2
> CLOSE k
> OPEN k
> FETCH k INTO :a
: a => 4
> FETCH k INTO :a => 100
> CLOSE k
= lo 2
= hi 4
> OPEN k
= lo 1
= hi 1
M k 16 => 3: a|b;2|two;3|three;4|four;
> CLOSE k
> OPEN k
M k 4096 => 1: a|b;1|one;
> CLOSE k
= lo 3
= hi 4
> OPEN k
= lo 1
= hi 1
C DATA k => 3|three;4|four;
> FETCH ABSOLUTE 1 k
= lo 3
= hi 4
> COMMIT
> OPEN k
> FETCH k INTO :a
: a => 3
> STOP USING DATABASE
)"},
    {"a jump back past the window or block runs the query again with the values of OPEN", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE create table d(x integer)
> EXECUTE IMMEDIATE insert into d values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)
> EXECUTE IMMEDIATE insert into t select d1.x * 100 + d2.x * 10 + d3.x, 'r' from d d1, d d2, d d3
> PREPARE q FROM 'select a from t where a >= ? and a < ? order by a'
> DECLARE k CURSOR FOR q
= lo 100
= hi 700
> OPEN k USING :lo, :hi
= lo 0
= hi 1
> FETCH ABSOLUTE 600 k INTO :a
: a => 699
> FETCH ABSOLUTE 1 k INTO :a
: a => 100
> FETCH ABSOLUTE 300 k INTO :a
: a => 399
> FETCH RELATIVE -17 k INTO :a
: a => 382
> FETCH RELATIVE -282 k INTO :a
: a => 100
> FETCH ABSOLUTE -1 k INTO :a
: a => 699
> FETCH RELATIVE 1 k INTO :a => 100
> FETCH ABSOLUTE 20 k INTO :a
: a => 119
> FETCH RELATIVE -19 k INTO :a
: a => 100
> FETCH RELATIVE -1 k INTO :a => 100
> FETCH k INTO :a
: a => 100
> CLOSE k
> STOP USING DATABASE
)"},
    {"after the name of OPEN or EXECUTE only a USING list may follow", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> PREPARE q FROM 'select a from t where a = :id'
> DECLARE k CURSOR FOR q
= id 1
= other 2
> OPEN k :other => -400
> OPEN k USING :other extra => -400
> OPEN k USING :other, => -403
> OPEN k USING :other, :other plain => -400
> OPEN k WITH HOLD => -400
G -
> CLOSE k => NEG
> OPEN k USING :other
G other
> FETCH k INTO :a
: a => 2
> CLOSE k
> PREPARE ins FROM 'insert into t values (:id, ''x'')'
> EXECUTE ins :other => -400
> EXECUTE ins USING :other junk => -400
> EXECUTE ins USING :other,  => -403
G -
> EXECUTE ins USING :other
> EXECUTE ins
> COMMIT
? select a from t where b = 'x' order by a => 1;2
> STOP USING DATABASE
)"},
    {"a failing statement is an error and the transaction goes on", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'kept')
> EXECUTE IMMEDIATE insert into no_such_table values (1) => NEG
> PREPARE bad FROM 'select nothing from nowhere' => NEG
> EXECUTE IMMEDIATE insert into t values (2, 'also kept')
> COMMIT
? select a, b from t order by a => 1|kept;2|also kept
> STOP USING DATABASE
)"},
    {"cursors: FETCH INTO with NULLs, positions, COMMIT closes them", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, NULL)
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> PREPARE q FROM 'select a, b from t order by a'
> DECLARE k CURSOR FOR q
> OPEN k
> FETCH k INTO :a, :b:bi
: a => 1
: b => one
> FETCH k INTO :a, :b:bi
: a => 2
: b => ~
> FETCH k INTO :a, :b
> FETCH k INTO :a, :b => 100
: a => 3
> FETCH RELATIVE -1 k INTO :a, :b
: a => 3
> FETCH ABSOLUTE -3 k INTO :a, :b
: a => 1
> FETCH RELATIVE -1 k INTO :a => 100
> FETCH ABSOLUTE 2 k INTO :a, :b:bi
: b => ~
> FETCH RELATIVE 0 k INTO :a
: a => 2
> FETCH ABSOLUTE 4 k INTO :a => 100
> COMMIT
? select count(*) from t => 3
> FETCH k INTO :a => NEG
> CLOSE k
> OPEN k
> FETCH ABSOLUTE 3 k INTO :a, :b
: b => three
> ROLLBACK
> FETCH k INTO :a => NEG
> STOP USING DATABASE
)"},
    {"a refused DECLARE leaves the cursor over the statement it runs", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> PREPARE one FROM 'select b from t'
> PREPARE two FROM 'select a, b from t'
> DECLARE k CURSOR FOR one
> OPEN k
> DECLARE k CURSOR FOR two => NEG
> CLOSE k
> OPEN k
= y untouched
> FETCH k INTO :x, :y
: x => one
: y => untouched
> CLOSE k
> DECLARE k2 CURSOR FOR two
> OPEN k2
> DECLARE k2 CURSOR FOR one => NEG
> CLOSE k2
> OPEN k2
> FETCH k2 INTO :x, :y
: x => 1
: y => one
> STOP USING DATABASE
)"},
    {"query to memory pages through a result; CLIP hands it over whole", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE insert into t values (2, NULL)
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> EXECUTE IMMEDIATE insert into t values (4, 'four')
> COMMIT
> PREPARE q FROM 'select a, b from t order by a'
> DECLARE k CURSOR FOR q
> OPEN k
M k 16 => 3: a|b;1|one;2|;3|three;4|four;
> CLOSE k
> OPEN k
M k 4096 => 1: a|b;1|one;2|;3|three;4|four;
> CLOSE k
> OPEN k
C BOTH k => a|b;1|one;2|;3|three;4|four;
> CLOSE k
> OPEN k
> FETCH ABSOLUTE 2 k
C DATA k => 3|three;4|four;
C NAMES k => a|b;
> CLOSE k
> STOP USING DATABASE
)"},
    {"the user's savepoints, one statement at a time: ROLLBACK TO undoes what came after", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE savepoint a
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE IMMEDIATE rollback to savepoint a
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> COMMIT
? select a from t order by a => 1;3
> STOP USING DATABASE c1
)"},
    {"the user's savepoints as prepared statements, each run twice", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> PREPARE sp FROM savepoint a
> PREPARE rb FROM rollback to savepoint a
> PREPARE rl FROM release savepoint a
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE sp
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE rb
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> EXECUTE rl
> EXECUTE rb => NEG
> EXECUTE sp
> EXECUTE IMMEDIATE insert into t values (4, 'four')
> EXECUTE rb
> EXECUTE rl
> EXECUTE IMMEDIATE insert into t values (5, 'five')
> COMMIT
? select a from t order by a => 1;3;5
> STOP USING DATABASE c1
)"},
    {"the user's savepoints in one text", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one'); savepoint a; insert into t values (2, 'two'); rollback to savepoint a; insert into t values (3, 'three')
> COMMIT
? select a from t order by a => 1;3
> STOP USING DATABASE c1
)"},
    {"savepoint commands that fail fail alone; RELEASE keeps the work and drops the name", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'one')
> EXECUTE IMMEDIATE rollback to savepoint nosuch => NEG
> EXECUTE IMMEDIATE insert into t values (2, 'two')
> EXECUTE IMMEDIATE savepoint a
> EXECUTE IMMEDIATE insert into t values (3, 'three')
> EXECUTE IMMEDIATE savepoint b
> EXECUTE IMMEDIATE insert into t values (4, 'four')
> EXECUTE IMMEDIATE release savepoint a
> EXECUTE IMMEDIATE rollback to savepoint b => NEG
> EXECUTE IMMEDIATE rollback to savepoint a => NEG
> EXECUTE IMMEDIATE release savepoint nosuch => NEG
> EXECUTE IMMEDIATE insert into t values (5, 'five')
> COMMIT
? select a from t order by a => 1;2;3;4;5
> STOP USING DATABASE c1
)"},
    {"STOP USING DATABASE rolls back what is not committed", R"(
> START USING DATABASE '{db}' AS c1 USER {user} IDENTIFIED BY {pw}
> EXECUTE IMMEDIATE insert into t values (1, 'lost')
> STOP USING DATABASE c1
? select count(*) from t => 0
)"},
};

// A case that runs to its end cleans up inside the loop. TearDown is for the test body that left
// early through a failed ASSERT or a skip, which would otherwise leave connections open for the
// next engine.
struct both_engines : ::testing::TestWithParam<engine> {
    void TearDown() override {
        hli_session *s = nullptr;
        // STOP is sent only when the client was started. It may release the session itself, and
        // then the function returns so that the session is not released a second time.
        if (hli_session_get(&s) == HLI_OK && s->client_started) {
            tarvexec("STOP USING DATABASE ALL");
            if (hli_session_released()) return;
        }
        hli_session_release();
    }
};

// Removes blanks only, not tabs or line ends. For two blanks, a, blank, b, blank the ends are
// found at 2 and 4, so 4 - 2 + 1 = 3 characters remain. A text of blanks alone finds no first
// character and gives an empty result.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/* Splits "X => Y" into X and Y (Y empty without "=>"). */
void split(const std::string &line, std::string *left, std::string *right) {
    // The last arrow counts, so a command may contain one itself as long as an expectation follows
    // it. The arrow with its two blanks is 4 characters long, which is the number skipped below.
    size_t at = line.rfind(" => ");
    *left = trim(at == std::string::npos ? line : line.substr(0, at));
    *right = at == std::string::npos ? "" : trim(line.substr(at + 4));
}

// For each case it makes the database, installs a host, runs the steps in order and ends the
// session. A failed EXPECT lets the remaining steps and cases go on, while a failed ASSERT ends
// the test for this engine.
TEST_P(both_engines, TableOfCases) {
    for (const e2e_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and declared before the target and the host, so it is destroyed
        // after them, when the STOP at the end of the loop has already closed the connections to
        // its files.
        temp_folder dir;
        target t;
        std::string why;
        pg_server_status st = GetParam().setup(dir, &t, &why);
        // The skip returns from the whole test, not just from this case. That fits, since a
        // missing server or driver would be missing for the other cases as well.
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
        // Looks at the steps before expansion, as the placeholder is gone afterwards. Cases that
        // do not name it save the time of making a second database.
        if (strstr(c.steps, "{params2}")) {
            // Comparing with the empty text, instead of testing for it, prints what went wrong
            // when this fails.
            ASSERT_EQ("", GetParam().setup_second(dir, &t));
        }
        // A host for each case, so that variables and the list of names asked for do not carry
        // over from the case before.
        fake_host host;
        ASSERT_EQ(HLI_OK, host.install());
        std::istringstream in(c.steps);
        std::string line;
        while (std::getline(in, line)) {
            // The raw strings begin with a line end, so their first line is always empty.
            if (line.empty()) continue;
            SCOPED_TRACE(line);
            // Skips the letter and the blank. Expansion comes before any split, so placeholders
            // work on both sides of the arrow, while the trace above shows the line as it stands
            // in the table. A line needs at least two characters, because substr throws on a
            // shorter one.
            std::string body = expand(line.substr(2), t), left, right;
            switch (line[0]) {
            case '>': {
                split(body, &left, &right);
                int32_t rc = tarvexec(left.c_str());
                char text[512];
                // Read straight after the command, before another call can replace the saved
                // error, so that a failed expectation can print the library's message.
                tarvlasterror(text, sizeof text);
                // No code means HLI_OK. NEG is for errors whose number may differ between engines;
                // a number such as -402 has to be the same on all of them.
                if (right.empty())
                    EXPECT_EQ(rc, HLI_OK) << text;
                else if (right == "NEG")
                    EXPECT_LT(rc, 0);
                else
                    EXPECT_EQ(rc, std::stoi(right)) << text;
                break;
            }
            case '?':
            case '&':
                split(body, &left, &right);
                // This runs on a connection of its own, so it sees only committed work. That is
                // how a case tells an insert before COMMIT, count 0, from one after it.
                EXPECT_EQ(outside(t, left, line[0] == '&'), right);
                break;
            case '=': {
                // Only the first blank separates name and value, so a value keeps its own blanks,
                // quotes and dashes. A name with nothing after it gets the empty string, which is
                // not NULL.
                size_t sp = body.find(' ');
                host.put(body.substr(0, sp), sp == std::string::npos ? "" : body.substr(sp + 1));
                break;
            }
            case '~': host.put(body, "").indicator = -1; break;
            case 'N': host.put(body, "").null_value = true; break;
            case 'R':
            case 'L': {
                size_t sp = body.find(' ');
                // Changes the entry in place and keeps the value an earlier = step gave it. After
                // = hi 9 and L hi 5 the host hands out one character but reports five, and OPEN
                // must answer -406.
                tarv_test::fake_var &var = host.vars[body.substr(0, sp)];
                int32_t n = std::stoi(body.substr(sp + 1));
                if (line[0] == 'R')
                    var.result = n;
                else
                    var.length = n;
                break;
            }
            case 'G': {
                // Names are joined in the order they were asked for, with repeats kept. Three
                // refused OPENs that each read lo before failing therefore give lo,lo,lo.
                std::string asked;
                for (size_t i = 0; i < host.gets.size(); i++)
                    asked += (i ? "," : "") + (host.gets[i].empty() ? "<>" : host.gets[i]);
                EXPECT_EQ(body, asked.empty() ? "-" : asked);
                // Emptied after each check, so the next G covers only the commands in between.
                host.gets.clear();
                break;
            }
            case '#': {
                std::istringstream words(body);
                std::string var, c;
                size_t n = 0;
                words >> var >> n >> c;
                // Indexing the map makes an empty variable if the command never set this one, so
                // the size check below fails with 0 instead of the test stopping.
                const std::string &got = host.vars[var].value;
                EXPECT_EQ(n, got.size());
                EXPECT_EQ(got, std::string(n, c.at(0)));
                break;
            }
            case '*': {
                std::istringstream words(body);
                std::string var, c;
                size_t n = 0;
                words >> var >> n >> c;
                // The cases use this on both sides of a limit: 32767 characters are taken whole,
                // and 32768 must be refused with -404.
                host.put(var, std::string(n, c.at(0)));
                break;
            }
            case ':': {
                split(body, &left, &right);
                const tarv_test::fake_var &var = host.vars[left];
                // For ~ only the indicator is checked, and for a value only the text. A variable
                // can therefore not be expected to hold the single character ~.
                if (right == "~")
                    EXPECT_LT(var.indicator, 0);
                else
                    EXPECT_EQ(var.value, right);
                break;
            }
            case 'M': {
                split(body, &left, &right);
                // The left part is the cursor and the buffer size: k 16 gives cursor k and 16
                // bytes.
                size_t sp = left.find(' ');
                EXPECT_EQ(query_to_memory(left.substr(0, sp), std::stoi(left.substr(sp + 1))),
                          right);
                break;
            }
            case 'C': {
                split(body, &left, &right);
                std::string got;
                // The receiver gets the address of a local string, so it must be taken away again
                // before got goes out of scope at the end of this step.
                hli_clip_set_receiver(clip_to_string, &got);
                int32_t rc = tarvexec(("CLIP " + left).c_str());
                hli_clip_set_receiver(nullptr, nullptr);
                EXPECT_EQ(rc, HLI_OK);
                EXPECT_EQ(shown(got), right);
                break;
            }
            // A mistyped letter fails the test instead of being passed over as if its check had
            // succeeded.
            default: ADD_FAILURE() << "unknown step";
            }
        }
        // Some cases end with connections or cursors still open, on purpose or after a failure.
        // The answer is not checked, because a case may also have nothing left to stop.
        tarvexec("STOP USING DATABASE ALL");
        // The next case uses the same names again, such as c1, q and k, so it has to begin with a
        // new session. The test before the release avoids doing it twice when STOP has already
        // done it.
        if (!hli_session_released()) hli_session_release();
    }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of engine.
// Without it the parameter would be printed as raw bytes, which hold pointers that change from run
// to run.
void PrintTo(const engine &e, std::ostream *os) { *os << e.name; }

INSTANTIATE_TEST_SUITE_P(Engines, both_engines, ::testing::ValuesIn(engines),
                         [](const ::testing::TestParamInfo<engine> &i) {
                             // Replaces the default numbers, so a run can be filtered by engine,
                             // as in Engines/both_engines.TableOfCases/sqlite, and a new row in
                             // the table does not rename the others.
                             return std::string(i.param.name);
                         });

}  // namespace
