/*
 * host_scenario.cpp - one host's session from connect to disconnect on a
 * SQLite file: EXECUTE IMMEDIATE, PREPARE and EXECUTE ... USING with host
 * variables through the __stdcall callbacks, a cursor read with FETCH
 * INTO, field and column-name access, query to memory in small pages,
 * CLIP to the clipboard, the last error, and the session's release.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host_support.h"

static const int row_count = 40;

/* Row i of table t: id i; name NULL when i is a multiple of 7, empty when
 * it is a multiple of 5, else name-i; score 1.5 * i as SQLite prints it. */
static bool name_null(int i) { return i % 7 == 0; }
static std::string name_of(int i) {
    if (name_null(i) || i % 5 == 0) return "";
    return "name-" + std::to_string(i);
}
static std::string score_of(int i) {
    return std::to_string(3 * i / 2) + ((3 * i) % 2 ? ".5" : ".0");
}
static std::string row_text(int i, const char *c, const char *r) {
    return std::to_string(i) + c + name_of(i) + c + score_of(i) + r;
}
static std::string rows_text(int from, int to, const char *c, const char *r) {
    std::string text;
    for (int i = from; i <= to; i++) text += row_text(i, c, r);
    return text;
}
static const char *names_row = "id\tname\tscore\r\n";

static void fill_table(host_vars *vars) {
    EXEC("EXECUTE IMMEDIATE CREATE TABLE t (id INTEGER, name TEXT, score REAL)", HLI_OK);
    EXEC("PREPARE ins FROM 'INSERT INTO t (id, name, score) VALUES (?, ?, ?)'", HLI_OK);
    for (int i = 1; i <= row_count; i++) {
        host_set(vars, "id", std::to_string(i));
        host_set(vars, "nm", name_of(i), name_null(i) ? -1 : 0);
        host_set(vars, "sc", std::to_string(1.5 * i));
        if (host_api()->exec("EXECUTE ins USING :id, :nm:nmi, :sc") != HLI_OK) {
            EXEC("EXECUTE ins USING :id, :nm:nmi, :sc", HLI_OK);
            break;
        }
    }
    /* One parameter more than the list gives: nothing is executed. */
    EXEC("EXECUTE ins USING :id, :nm", HLI_BAD_HOSTVAR);
    EXEC("COMMIT", HLI_OK);
}

static void read_with_fetch(host_vars *vars) {
    const tarv_api *api = host_api();
    EXEC("PREPARE q FROM SELECT id, name, score FROM t ORDER BY id", HLI_OK);
    EXEC("DECLARE k CURSOR FOR q", HLI_OK);
    EXEC("OPEN k", HLI_OK);

    vars->set_log.clear();
    EXEC("FETCH k INTO :a, :b:bi, :c", HLI_OK);
    CHECK_EQ(4, vars->set_log.size());
    if (vars->set_log.size() == 4) {
        CHECK_STR("a=1(0)", vars->set_log[0]);
        CHECK_STR("b=name-1(0)", vars->set_log[1]);
        CHECK_STR("bi=0(0)", vars->set_log[2]);
        CHECK_STR("c=1.5(0)", vars->set_log[3]);
    }
    /* A NULL column: the value with its negative indicator, then the
     * indicator variable as text. */
    EXEC("FETCH ABSOLUTE 7 k INTO :a, :b:bi", HLI_OK);
    CHECK_STR("7", vars->vars["a"].value);
    CHECK(vars->vars["b"].indicator < 0);
    CHECK_STR(std::to_string(vars->vars["b"].indicator), vars->vars["bi"].value);
    EXEC("FETCH RELATIVE -2 k INTO :a", HLI_OK);
    CHECK_STR("5", vars->vars["a"].value);

    /* Field and column-name access on row 5 (name empty, not NULL). */
    char buffer[64];
    int16_t indicator = 99;
    CHECK_EQ(HLI_OK, api->getfield("k", 2, &indicator, buffer, (int32_t)sizeof buffer));
    CHECK_STR("7.5", buffer);
    indicator = 99;
    CHECK_EQ(HLI_OK, api->getfield("k", 1, &indicator, buffer, (int32_t)sizeof buffer));
    CHECK_STR("", buffer);
    CHECK_EQ(0, indicator);
    CHECK_EQ(HLI_OK, api->getcolumnname("K", 2, &indicator, buffer, (int32_t)sizeof buffer));
    CHECK_STR("score", buffer);
    CHECK_EQ(HLI_NO_SUCH_COLUMN, api->getfield("k", 3, &indicator, buffer, (int32_t)sizeof buffer));
    EXEC("FETCH ABSOLUTE 14 k", HLI_OK);
    indicator = 0;
    CHECK_EQ(HLI_OK, api->getfield("k", 1, &indicator, buffer, (int32_t)sizeof buffer));
    CHECK(indicator < 0);
    CHECK_STR("", buffer);
    EXEC("FETCH ABSOLUTE 12 k", HLI_OK);
    memset(buffer, '#', sizeof buffer);
    CHECK_EQ(HLI_TRUNCATED, api->getfield("k", 1, &indicator, buffer, 4));
    CHECK(memchr(buffer, '\0', 4) != NULL);
    CHECK(strncmp(buffer, "name-12", strlen(buffer)) == 0);
    CHECK_EQ('#', buffer[4]);
    EXEC("FETCH ABSOLUTE 41 k", HLI_NOTFOUND);
    EXEC("CLOSE k", HLI_OK);
}

/* Reads the whole result in pages of `size` bytes, as a host does: names
 * and rows first, then rows only while the buffer comes back full. */
static std::string read_in_pages(int32_t size, int *pages) {
    const tarv_api *api = host_api();
    std::string text;
    std::string page(size, '\0');
    int32_t r = api->querytomem("k", &page[0], size, 1, 1);
    *pages = 1;
    while (r == HLI_BUFFER_FULL && *pages < 1000) {
        size_t n = strlen(page.c_str());
        CHECK(n < (size_t)size);
        CHECK(n > 0);
        text += page.c_str();
        r = api->querytomem("k", &page[0], size, 1, 0);
        ++*pages;
    }
    CHECK_EQ(HLI_OK, r);
    text += page.c_str();
    return text;
}

static void query_to_memory(void) {
    const tarv_api *api = host_api();
    EXEC("OPEN k", HLI_OK);
    int pages = 0;
    std::string all = read_in_pages(64, &pages);
    CHECK_STR(names_row + rows_text(1, row_count, "\t", "\r\n"), all);
    CHECK(pages >= (int)((all.size() + 62) / 63)); /* at most 63 characters a page */
    /* Past the end: an empty text and HLI_OK. */
    char buffer[2048];
    CHECK_EQ(HLI_OK, api->querytomem("k", buffer, (int32_t)sizeof buffer, 1, 0));
    CHECK_STR("", buffer);
    EXEC("CLOSE k", HLI_OK);

    /* Caller's delimiters, one buffer; then after FETCH ABSOLUTE the rest. */
    EXEC("OPEN k", HLI_OK);
    EXEC("FETCH ABSOLUTE 30 k", HLI_OK);
    CHECK_EQ(HLI_OK, api->querytomemdelim("k", buffer, (int32_t)sizeof buffer, 1, 0, "|", "\n"));
    CHECK_STR(rows_text(31, row_count, "|", "\n"), buffer);
    EXEC("CLOSE k", HLI_OK);
}

struct holder_events {
    HANDLE opened, release;
};

/* Holds the clipboard open, for a window of its own as another program
 * would, from `opened` until `release` is set. */
static DWORD WINAPI hold_clipboard(LPVOID p) {
    holder_events *e = (holder_events *)p;
    HWND window = CreateWindowExA(0, "STATIC", "holder", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                  NULL, NULL);
    BOOL ok = window != NULL && OpenClipboard(window);
    SetEvent(e->opened);
    WaitForSingleObject(e->release, INFINITE);
    if (ok) CloseClipboard();
    if (window) DestroyWindow(window);
    return ok ? 0 : 1;
}

static void clip(void) {
    /* A marker on the clipboard that a failed CLIP must leave alone. */
    const char *marker = "clipboard before CLIP";
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(marker) + 1);
    memcpy(GlobalLock(h), marker, strlen(marker) + 1);
    GlobalUnlock(h);
    CHECK(OpenClipboard(NULL) && EmptyClipboard() && SetClipboardData(CF_TEXT, h) != NULL);
    CloseClipboard();

    EXEC("OPEN k", HLI_OK);
    EXEC("CLIP BOTH k", HLI_OK);
    CHECK_STR(names_row + rows_text(1, row_count, "\t", "\r\n"), host_clipboard_text());
    EXEC("CLIP DATA k", HLI_OK); /* at the end: the empty text */
    CHECK_STR("", host_clipboard_text());
    EXEC("CLIP NAMES k", HLI_OK);
    CHECK_STR(names_row, host_clipboard_text());
    EXEC("CLOSE k", HLI_OK);

    EXEC("OPEN k", HLI_OK);
    EXEC("FETCH ABSOLUTE 38 k", HLI_OK);
    EXEC("CLIP DATA k", HLI_OK);
    CHECK_STR(rows_text(39, row_count, "\t", "\r\n"), host_clipboard_text());
    EXEC("CLOSE k", HLI_OK);

    /* While another thread holds the clipboard open, CLIP fails with
     * HLI_NO_CLIPBOARD and changes nothing; afterwards it works again,
     * so the failed attempt left nothing open. */
    HANDLE opened = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
    holder_events events = {opened, release};
    HANDLE holder = CreateThread(NULL, 0, hold_clipboard, &events, 0, NULL);
    WaitForSingleObject(opened, INFINITE);
    EXEC("OPEN k", HLI_OK);
    EXEC("CLIP BOTH k", HLI_NO_CLIPBOARD);
    SetEvent(release);
    WaitForSingleObject(holder, INFINITE);
    DWORD holder_code = 1;
    GetExitCodeThread(holder, &holder_code);
    CHECK_EQ(0, holder_code);
    CloseHandle(holder);
    CloseHandle(opened);
    CloseHandle(release);
    CHECK_STR(rows_text(39, row_count, "\t", "\r\n"), host_clipboard_text());
    EXEC("CLIP NAMES k", HLI_OK);
    CHECK_STR(names_row, host_clipboard_text());
    EXEC("CLOSE k", HLI_OK);
    EXEC("CLIP BOTH nosuch", HLI_NO_CURSOR);
    CHECK_STR(names_row, host_clipboard_text());
}

static void last_error(void) {
    const tarv_api *api = host_api();
    std::string text;
    EXEC("FETCH nosuch", HLI_NO_CURSOR);
    CHECK_EQ(HLI_NO_CURSOR, host_last_error(&text));
    CHECK(!text.empty());
    std::string again;
    CHECK_EQ(HLI_NO_CURSOR, host_last_error(&again));
    CHECK_STR(text, again);
    EXEC("COMMIT", HLI_OK); /* a success leaves the saved error alone */
    CHECK_EQ(HLI_NO_CURSOR, host_last_error(NULL));
    /* An engine error keeps the engine's message. */
    int32_t code = api->exec("EXECUTE IMMEDIATE SELECT * FROM no_such_table");
    CHECK(code < 0);
    CHECK_EQ(code, host_last_error(&text));
    CHECK(text.find("no_such_table") != std::string::npos);
    /* The text is cut to the buffer and NUL-terminated. */
    char small[8];
    memset(small, '#', sizeof small);
    CHECK_EQ(code, api->lasterror(small, 5));
    CHECK(memchr(small, '\0', 5) != NULL);
    CHECK_EQ('#', small[5]);
    EXEC("ROLLBACK", HLI_OK);
}

int host_scenario(void) {
    const tarv_api *api = host_api();
    host_vars vars;
    CHECK_EQ(HLI_OK, host_register(&vars));
    CHECK_EQ(HLI_OK, host_last_error(NULL));

    /* A drive-letter path: the keyword form with ENG=Z and DBF=\... */
    std::string db = host_fresh_db("scenario.db");
    CHECK(db.size() > 3 && db[1] == ':' && db[2] == '\\');
    host_set(&vars, "db", db);
    EXEC("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p", HLI_OK);
    CHECK(GetFileAttributesA(db.c_str()) != INVALID_FILE_ATTRIBUTES);

    /* Starting a database from a keyword text reads the drive letter alike. */
    std::string started = host_fresh_db("started.db");
    host_set(&vars, "start", "ENG=" + started.substr(0, 1) + ";DBF=" + started.substr(2) +
                                 ";DBN=wine_started");
    EXEC("START USING DATABASE :start", HLI_OK);
    CHECK(GetFileAttributesA(started.c_str()) != INVALID_FILE_ATTRIBUTES);
    host_set(&vars, "stop", "DBN=wine_started");
    EXEC("STOP USING DATABASE :stop", HLI_OK);

    /* The engine inside the DLL is the SQLite of the Linux build. */
    const char *linux_source_id = getenv("TARV_LINUX_SQLITE_SOURCE_ID");
    CHECK(linux_source_id != NULL && linux_source_id[0] != '\0');
    EXEC("PREPARE v FROM SELECT sqlite_source_id()", HLI_OK);
    EXEC("DECLARE kv CURSOR FOR v", HLI_OK);
    EXEC("OPEN kv", HLI_OK);
    EXEC("FETCH kv INTO :source_id", HLI_OK);
    CHECK_STR(linux_source_id ? linux_source_id : "", vars.vars["source_id"].value);
    EXEC("CLOSE kv", HLI_OK);
    EXEC("DROP STATEMENT v", HLI_OK);

    fill_table(&vars);
    read_with_fetch(&vars);
    query_to_memory();
    clip();
    last_error();
    CHECK_EQ(HLI_OK, api->dbs("COMMIT"));

    /* The last disconnect releases the session: no callbacks, no error. */
    EXEC("STOP USING DATABASE", HLI_OK);
    CHECK_EQ(HLI_OK, host_last_error(NULL));
    EXEC("CLOSE :cursor_name", HLI_NO_CALLBACK);
    EXEC("FETCH k", HLI_NOT_CONNECTED);
    return host_report();
}
