/*
 * host_odbc.cpp - the ODBC engine of the Windows DLL, under Wine: Wine's
 * odbc32 hands the calls to the machine's unixODBC, which loads the 32-bit
 * SQLite ODBC driver named by TARV_ODBC_DRIVER (a Linux path) on the
 * database file TARV_ODBC_DB.  Connect with a connection string, PREPARE
 * with :name markers and EXECUTE ... USING, COMMIT and ROLLBACK, a cursor
 * moved in every direction, field access, query to memory in pages, and
 * a failure's code and text.  Without the driver the group is skipped
 * (exit 77).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host_support.h"

static std::string environment(const char *name) {
    char value[1024];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

int host_odbc(void) {
    std::string driver = environment("TARV_ODBC_DRIVER");
    std::string db = environment("TARV_ODBC_DB");
    if (driver.empty() || db.empty()) {
        printf("host_odbc: TARV_ODBC_DRIVER or TARV_ODBC_DB not set: skipped\n");
        return 77;
    }
    const tarv_api *api = host_api();
    host_vars vars;
    CHECK_EQ(HLI_OK, host_register(&vars));
    host_set(&vars, "db", "odbc:DRIVER=" + driver + ";Database=" + db);
    int32_t rc = api->exec("START USING DATABASE :db AS o USER u IDENTIFIED BY p");
    if (rc != HLI_OK) {
        std::string text;
        host_last_error(&text);
        printf("host_odbc: cannot connect through odbc32 (%d: %s)\n", (int)rc, text.c_str());
        CHECK_EQ(HLI_OK, rc);
        return host_report();
    }
    EXEC("EXECUTE IMMEDIATE DROP TABLE IF EXISTS t", HLI_OK);
    EXEC("EXECUTE IMMEDIATE CREATE TABLE t (id INTEGER, name TEXT)", HLI_OK);
    EXEC("PREPARE ins FROM 'INSERT INTO t (id, name) VALUES (:id, :name)'", HLI_OK);
    for (int i = 1; i <= 30; i++) {
        host_set(&vars, "id", std::to_string(i));
        host_set(&vars, "name", "n" + std::to_string(i), i % 10 == 0 ? -1 : 0);
        EXEC("EXECUTE ins USING :id, :name:ni", HLI_OK);
    }
    EXEC("COMMIT", HLI_OK);
    host_set(&vars, "id", "99");
    EXEC("EXECUTE ins USING :id, :name", HLI_OK);
    EXEC("ROLLBACK", HLI_OK);

    EXEC("PREPARE q FROM SELECT id, name FROM t ORDER BY id", HLI_OK);
    EXEC("DECLARE k CURSOR FOR q", HLI_OK);
    EXEC("OPEN k", HLI_OK);
    EXEC("FETCH ABSOLUTE -1 k INTO :a, :b:bi", HLI_OK);
    CHECK_STR("30", vars.vars["a"].value);
    CHECK_EQ(-1, vars.vars["b"].indicator);
    EXEC("FETCH RELATIVE -5 k INTO :a, :b", HLI_OK);
    CHECK_STR("25", vars.vars["a"].value);
    EXEC("FETCH ABSOLUTE 31 k INTO :a", HLI_NOTFOUND);
    EXEC("FETCH ABSOLUTE 1 k INTO :a, :b", HLI_OK);
    CHECK_STR("n1", vars.vars["b"].value);
    char field[16];
    int16_t ind = 7;
    CHECK_EQ(HLI_OK, api->getfield("k", 1, &ind, field, sizeof field));
    CHECK_STR("n1", field);
    /* The rest in pages of a small buffer. */
    std::string all;
    char page[64];
    for (int guard = 0; guard < 100; guard++) {
        int32_t r = api->querytomem("k", page, sizeof page, 1, 0);
        CHECK(r == HLI_OK || r == HLI_BUFFER_FULL);
        all += page;
        if (r != HLI_BUFFER_FULL) break;
    }
    std::string want;
    for (int i = 2; i <= 30; i++)
        want += std::to_string(i) + "\t" + (i % 10 == 0 ? "" : "n" + std::to_string(i)) + "\r\n";
    CHECK_STR(want, all);
    EXEC("CLOSE k", HLI_OK);

    /* A failure keeps the driver's words and its kind. */
    CHECK_EQ(-1510, api->exec("EXECUTE IMMEDIATE SELEC 1"));
    std::string text;
    host_last_error(&text);
    CHECK(text.find("syntax error") != std::string::npos);
    CHECK(text.find("SQLSTATE: ") != std::string::npos);
    EXEC("STOP USING DATABASE o", HLI_OK);
    return host_report();
}
