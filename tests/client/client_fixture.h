/*
 * client_fixture.h - helpers shared by the client library's tests: a
 * temporary folder, a session (one SQLCA with its context), descriptor
 * areas built the way the command interface builds them, and the set-up of
 * a cursor that most cursor tests share.
 */
#ifndef CLIENT_FIXTURE_H
#define CLIENT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvclnt.h"

/* Wraps the client library's C calls in small objects, so that a test reads as a row of calls that
   answer SQLCODEs. A Session owns the SQLCA that its methods pass on, and each int32_t method
   answers the code found there after its call. Statements go by number: compile gives one, declare
   ties it to a cursor name, then open, fetch and close work by that name. Sqlda and InputDa own
   the storage that their descriptor entries point into, so they must live as long as a call may
   use the descriptor. */
static cli_record test_module_record;
/* Goes with the calls that drop, switch or select a connection; statement and cursor calls take
   the other record. Both are static, so each test file has its own pair, shared by all its
   sessions. */
static cli_record test_connection_record;

/* A fresh folder under TMPDIR, removed with everything in it. */
struct TempDir {
    std::string path;
    /* mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
       template. When it fails, path stays empty. */
    TempDir() {
        const char *base = getenv("TMPDIR");
        /* An unset and an empty TMPDIR both lead to /tmp. */
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvclnt-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~TempDir() {
        /* An empty path means that no folder was made, so there is nothing to remove. */
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            /* The result is looked at only because some C libraries warn when it is dropped; a
               failed removal does not fail the test. */
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

/* A descriptor area of n entries with an indicator each, as the caller
 * allocates it; buffers are added by give_buffers. */
struct Sqlda {
    /* Raw bytes, since the size of an SQLDA depends on n. The vector fills them with zeros, so
       sqld is 0 and each sqldata is null until someone sets it. */
    std::vector<unsigned char> block;
    /* Must not be resized after construction: each entry's sqlind points at an element. For the
       same reason an Sqlda is not to be copied, as the copy's entries would still point into the
       original. */
    std::vector<int16_t> ind;
    std::vector<std::vector<char>> bufs;
    /* sqln is the room for entries, while sqld is left to describe. With n = 0 there is still one
       indicator, which no entry uses, and there are no buffers. */
    explicit Sqlda(int n) : block(SQLDA_SIZE(n)), ind(n > 0 ? n : 1), bufs(n > 0 ? n : 0) {
        SQLDA *d = get();
        d->sqldabc = (int32_t)block.size();
        d->sqln = (int16_t)n;
        for (int i = 0; i < n; i++) d->sqlvar[i].sqlind = &ind[i];
    }
    SQLDA *get() { return reinterpret_cast<SQLDA *>(block.data()); }
    SQLVAR &var(int i) { return get()->sqlvar[i]; }
    /* Gives entry i a text buffer of size characters (type 460). */
    void give_buffer(int i, int size) {
        /* One byte more than sqllen, for the NUL: size 20 takes 21 bytes. The assign may move the
           storage, so sqldata has to be set after it. Zero filling makes text(i) empty before the
           first fetch. */
        bufs[i].assign((size_t)size + 1, '\0');
        var(i).sqltype = SQL_TYPE_STRING;
        /* sqllen has 16 bits, so 32767 is the largest size that can be given. */
        var(i).sqllen = (int16_t)size;
        var(i).sqldata = bufs[i].data();
    }
    /* Every entry gets the buffer that cli_column_text_size asks for. */
    void give_buffers() {
        for (int i = 0; i < get()->sqln; i++) {
            int32_t n = cli_column_text_size(get(), i);
            /* An entry for which no size is answered keeps its null sqldata, and text(i) is then
               "". */
            if (n > 0) give_buffer(i, n);
        }
    }
    /* Reads up to the first NUL and does not look at the indicator; a caller that must tell NULL
       from an empty text checks ind[i] itself. */
    std::string text(int i) { return var(i).sqldata ? std::string(var(i).sqldata) : ""; }
    /* Takes the length field as the end of the name and does not look for a NUL. */
    std::string name(int i) { return std::string(var(i).sqlname.data, var(i).sqlname.length); }
};

/* An input descriptor of texts; a value of nullptr is NULL. */
struct InputDa {
    Sqlda da;
    /* Writable copies of the values. The vector gets its full size at once, because a short string
       may keep its characters inside the object, and growing the vector would move them away from
       sqldata. */
    std::vector<std::string> keep;
    explicit InputDa(const std::vector<const char *> &values)
        : da((int)values.size()), keep(values.size()) {
        for (size_t i = 0; i < values.size(); i++) {
            SQLVAR &v = da.var((int)i);
            v.sqltype = SQL_TYPE_STRING_IND;
            if (values[i]) {
                keep[i] = values[i];
                v.sqldata = &keep[i][0];
                da.ind[i] = 0;
            } else {
                v.sqldata = nullptr;
                /* A negative indicator marks NULL, the same sign that Session::query tests for on
                   output. */
                da.ind[i] = -1;
            }
        }
    }
    SQLDA *get() { return da.get(); }
};

/* One caller: its SQLCA, started for the whole life of the record. */
struct Session {
    SQLCA ca;
    Session() {
        memset(&ca, 0, sizeof ca);
        cli_startup(&ca);
    }
    ~Session() { cli_cleanup(&ca); }
    /* A copy would hold the same SQLCA contents and run cli_cleanup for them a second time. */
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t code() const { return ca.sqlcode; }
    std::string message() {
        char buf[1024];
        cli_error_text(&ca, buf, sizeof buf);
        return buf;
    }
    void *connect(const std::string &params) { return cli_connect(&ca, params.c_str()); }
    int32_t connect_file(const std::string &path, const std::string &name = "") {
        std::string p = "DBF={" + path + "}";
        if (!name.empty()) p += ";CON=" + name;
        cli_connect(&ca, p.c_str());
        return ca.sqlcode;
    }
    int32_t run(const std::string &sql) {
        cli_run_text(&ca, &test_module_record, sql.c_str(), 1);
        return ca.sqlcode;
    }
    uint16_t compile(const std::string &sql) {
        uint16_t n = 0;
        cli_compile_statement(&ca, &test_module_record, 0, CLI_MODULE_NAME, &n, sql.c_str(), 0,
                              0, 3);
        return n;
    }
    int32_t free_stmt(uint16_t n) {
        cli_free_statement(&ca, &test_module_record, 0, CLI_MODULE_NAME, &n);
        return ca.sqlcode;
    }
    int32_t execute(uint16_t n, SQLDA *input) {
        cli_run_statement(&ca, &test_module_record, 0, CLI_MODULE_NAME, &n, input, 0);
        return ca.sqlcode;
    }
    int32_t describe(uint16_t n, SQLDA *da, int32_t what) {
        cli_describe_statement(&ca, &test_module_record, 0, CLI_MODULE_NAME, &n, da, what);
        return ca.sqlcode;
    }
    /* The two-pass describe: a descriptor with as many entries as there are. */
    Sqlda *describe_new(uint16_t n, int32_t what) {
        Sqlda empty(0);
        if (describe(n, empty.get(), what) < 0) return nullptr;
        Sqlda *d = new Sqlda(empty.get()->sqld);
        if (describe(n, d->get(), what) < 0) {
            delete d;
            return nullptr;
        }
        return d;
    }
    int32_t declare(const char *cursor, uint16_t n) {
        cli_declare_cursor(&ca, &test_module_record, cursor, 0, CLI_MODULE_NAME, &n, 0);
        return ca.sqlcode;
    }
    /* Opens with the statement's input values (none: no parameters). */
    int32_t open(const char *cursor, SQLDA *input = nullptr) {
        cli_open_cursor(&ca, &test_module_record, cursor, input, 0, 0, 0, 0, 0, 0);
        return ca.sqlcode;
    }
    int32_t fetch(const char *cursor, int32_t orientation, int32_t offset, SQLDA *da) {
        cli_fetch_row(&ca, &test_module_record, cursor, orientation, offset, da, 0, 0);
        return ca.sqlcode;
    }
    int32_t close(const char *cursor) {
        cli_close_cursor(&ca, &test_module_record, cursor);
        return ca.sqlcode;
    }
    int32_t commit() {
        cli_commit_work(&ca, &test_module_record, 0);
        return ca.sqlcode;
    }
    int32_t rollback() {
        cli_rollback_work(&ca, &test_module_record, 0);
        return ca.sqlcode;
    }
    int32_t drop(const char *name) {
        cli_drop_connection(&ca, &test_connection_record, name);
        return ca.sqlcode;
    }
    int32_t switch_to(const char *name) {
        cli_switch_connection(&ca, &test_connection_record, name);
        return ca.sqlcode;
    }
    /* Every row of a query with its input values (nullptr: NULL), columns
     * joined by '|', NULL written as ~. */
    std::vector<std::string> query(const std::string &sql,
                                   const std::vector<const char *> &values = {}) {
        std::vector<std::string> rows;
        uint16_t n = compile(sql);
        if (!n) return {"<compile " + std::to_string(code()) + ">"};
        InputDa input(values);
        if (declare("q_all_rows", n) < 0 ||
            open("q_all_rows", values.empty() ? nullptr : input.get()) < 0) {
            rows.push_back("<open " + std::to_string(code()) + ">");
            free_stmt(n);
            return rows;
        }
        Sqlda *d = describe_new(n, CLI_DESCRIBE_RESULT);
        d->give_buffers();
        while (fetch("q_all_rows", CLI_FETCH_RELATIVE, 1, d->get()) == 0) {
            std::string r;
            for (int i = 0; i < d->get()->sqln; i++) {
                if (i) r += "|";
                r += d->ind[i] < 0 ? "~" : d->text(i);
            }
            rows.push_back(r);
        }
        if (code() != 100) rows.push_back("<fetch " + std::to_string(code()) + ">");
        close("q_all_rows");
        delete d;
        free_stmt(n);
        return rows;
    }
};

/* The set-up of a cursor most tests share: `sql` compiled (its number in
 * `*stmt` when asked for), the cursor declared on it, and `d` described as
 * its result, with buffers of the columns' text sizes.  A failed step is a
 * fatal failure: call it in ASSERT_NO_FATAL_FAILURE. */
static inline void declare_cursor(Session &s, const char *cursor, const std::string &sql, Sqlda &d,
                                  uint16_t *stmt = nullptr) {
    uint16_t n = s.compile(sql);
    ASSERT_NE(n, 0) << s.message();
    if (stmt) *stmt = n;
    ASSERT_EQ(s.declare(cursor, n), 0) << s.message();
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    d.give_buffers();
}

/* The same, with the cursor opened (with `input` when given) before its
 * result is described. */
static inline void open_cursor(Session &s, const char *cursor, const std::string &sql, Sqlda &d,
                               uint16_t *stmt = nullptr, SQLDA *input = nullptr) {
    uint16_t n = s.compile(sql);
    ASSERT_NE(n, 0) << s.message();
    if (stmt) *stmt = n;
    ASSERT_EQ(s.declare(cursor, n), 0) << s.message();
    ASSERT_EQ(s.open(cursor, input), 0) << s.message();
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    d.give_buffers();
}

/* open_cursor() with a descriptor made to the result's width by the
 * two-pass describe, into *d. */
static inline void open_described(Session &s, const char *cursor, const std::string &sql,
                                  std::unique_ptr<Sqlda> *d, uint16_t *stmt = nullptr) {
    uint16_t n = s.compile(sql);
    ASSERT_NE(n, 0) << s.message();
    if (stmt) *stmt = n;
    ASSERT_EQ(s.declare(cursor, n), 0) << s.message();
    ASSERT_EQ(s.open(cursor), 0) << s.message();
    d->reset(s.describe_new(n, CLI_DESCRIBE_RESULT));
    ASSERT_NE(*d, nullptr) << s.message();
    (*d)->give_buffers();
}

#endif
