/*
 * host_threads.cpp - sessions are per thread: a connection, callbacks and
 * the last error of one thread are not seen by another; several threads
 * work at once; and a thread that ends without disconnecting has its
 * session released (its open transaction rolled back, its connection
 * closed), so it holds no lock on the database afterwards.
 */
#include <stdio.h>

#include <string>

#include "host_support.h"

static std::string db_path;

/* Second thread: sees none of the first thread's session, then connects
 * on its own, writes without committing and ends. */
static DWORD WINAPI intruder(LPVOID) {
    const tarv_api *api = host_api();
    std::string text;
    CHECK_EQ(HLI_OK, host_last_error(&text)); /* the first thread's error is not here */
    EXEC("FETCH k1", HLI_NOT_CONNECTED);      /* nor its connection */
    EXEC("CLOSE :k", HLI_NO_CALLBACK);         /* nor its callbacks */
    CHECK_EQ(HLI_NO_CALLBACK, host_last_error(NULL));
    host_vars vars;
    CHECK_EQ(HLI_OK, host_register(&vars));
    host_set(&vars, "db", "sqlite:" + db_path);
    EXEC("START USING DATABASE :db AS c2 USER v IDENTIFIED BY w", HLI_OK);
    EXEC("EXECUTE IMMEDIATE INSERT INTO u VALUES (2)", HLI_OK);
    (void)api;
    return 0; /* ends with the transaction open */
}

/* Workers: each its own private database, a few rows, its own count. */
static DWORD WINAPI worker(LPVOID arg) {
    int n = (int)(INT_PTR)arg;
    host_vars vars;
    CHECK_EQ(HLI_OK, host_register(&vars));
    EXEC("START USING DATABASE sqlite::memory: USER x IDENTIFIED BY y", HLI_OK);
    EXEC("EXECUTE IMMEDIATE CREATE TABLE w (v INTEGER)", HLI_OK);
    EXEC("PREPARE ins FROM INSERT INTO w VALUES (?)", HLI_OK);
    for (int i = 0; i < n; i++) {
        host_set(&vars, "v", std::to_string(i));
        EXEC("EXECUTE ins USING :v", HLI_OK);
    }
    EXEC("PREPARE q FROM SELECT count(*), sum(v) FROM w", HLI_OK);
    EXEC("DECLARE k CURSOR FOR q", HLI_OK);
    EXEC("OPEN k", HLI_OK);
    EXEC("FETCH k INTO :count, :sum", HLI_OK);
    CHECK_STR(std::to_string(n), vars.vars["count"].value);
    CHECK_STR(std::to_string(n * (n - 1) / 2), vars.vars["sum"].value);
    EXEC("FETCH nosuch", HLI_NO_CURSOR);
    CHECK_EQ(HLI_NO_CURSOR, host_last_error(NULL));
    EXEC("CLOSE k", HLI_OK);
    EXEC("STOP USING DATABASE", HLI_OK);
    return 0;
}

int host_threads(void) {
    host_vars vars;
    CHECK_EQ(HLI_OK, host_register(&vars));
    db_path = host_fresh_db("threads.db");
    host_set(&vars, "db", "sqlite:" + db_path);
    EXEC("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p", HLI_OK);
    EXEC("EXECUTE IMMEDIATE CREATE TABLE u (x INTEGER)", HLI_OK);
    EXEC("COMMIT", HLI_OK);
    EXEC("FETCH nosuch", HLI_NO_CURSOR);

    HANDLE t = CreateThread(NULL, 0, intruder, NULL, 0, NULL);
    CHECK(t != NULL);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CHECK_EQ(HLI_NO_CURSOR, host_last_error(NULL)); /* this thread's own error */

    /* The ended thread's write was rolled back and its lock is gone: this
     * thread writes and commits, and sees only its own row. */
    EXEC("EXECUTE IMMEDIATE INSERT INTO u VALUES (1)", HLI_OK);
    EXEC("COMMIT", HLI_OK);
    EXEC("PREPARE q FROM SELECT count(*), min(x) FROM u", HLI_OK);
    EXEC("DECLARE k1 CURSOR FOR q", HLI_OK);
    EXEC("OPEN k1", HLI_OK);
    EXEC("FETCH k1 INTO :n, :m", HLI_OK);
    CHECK_STR("1", vars.vars["n"].value);
    CHECK_STR("1", vars.vars["m"].value);
    EXEC("CLOSE k1", HLI_OK);

    /* Eight threads at once, each with its own session. */
    HANDLE workers[8];
    for (int i = 0; i < 8; i++) {
        workers[i] = CreateThread(NULL, 0, worker, (LPVOID)(INT_PTR)(10 + 7 * i), 0, NULL);
        CHECK(workers[i] != NULL);
    }
    WaitForMultipleObjects(8, workers, TRUE, INFINITE);
    for (HANDLE w : workers) CloseHandle(w);

    /* Closed: the fetch fails and no host variable is touched. */
    host_set(&vars, "n", "untouched");
    CHECK(host_api()->exec("FETCH k1 INTO :n") < 0);
    CHECK_STR("untouched", vars.vars["n"].value);
    EXEC("STOP USING DATABASE c1", HLI_OK);
    return host_report();
}
