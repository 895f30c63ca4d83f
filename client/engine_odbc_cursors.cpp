/*
 * engine_odbc_cursors.cpp - cursors of the ODBC engine: a forward-only
 * result, read in blocks of rows into bound columns
 * (SQL_ATTR_ROW_ARRAY_SIZE, column-wise), as SQLite's cursors are read row
 * by row.  A cursor runs on the handle its statement was prepared on, so
 * that OPEN sends the query's run alone, and gives it back as prepared
 * when it closes; while another cursor of the statement holds that handle,
 * it prepares a handle of its own.
 *
 * Two blocks are held, the one last fetched and the one before it, so a
 * step back (query to memory steps back one row whenever a buffer fills)
 * costs nothing; a jump back past them runs the query again and reads
 * forward to the row; the row count, for a position from the end, is
 * learnt by reading to the end once.  A block is as many rows as fit in
 * BLOCK_BYTES (at most MAX_BLOCK_ROWS, at least one), so memory follows the
 * row width, not the result size.  (What the driver itself keeps of a
 * result is the driver's business; client/README.md says it for each.)
 *
 * A statement that may change data (a change with RETURNING, CALL ...:
 * odbc_only_reads says which do not) runs once, at open, and never again:
 * its cursor keeps every row it has read, so any move back is served from
 * them.  Memory then follows the rows read.
 *
 * Columns are bound at their width, what the driver's description makes
 * of a value.  A value that does not fit its buffer comes whole all the
 * same, up to CLI_MAX_TEXT_SIZE characters: where SQLGetData reads any row
 * of a block after SQLSetPos (SQL_GD_BLOCK; PostgreSQL's driver), the
 * value is read again so, into the block's store; elsewhere (SQLite's
 * driver has no SQL_GD_BLOCK, and MariaDB's claims it but reads the
 * block's first row whatever the position) the column's width grows to
 * fit the value, at least twice what it was, and the query runs again
 * from its start, as for a jump back.  Widths only grow, and a column
 * whose values need more than LONG_BIND bytes is read apart (below), so a
 * run starts again only a few times however many rows there are.
 *
 * Long columns (whose values can need more than LONG_BIND bytes) are not
 * bound: drivers fill, and some pad, whatever room they are given, so a
 * block of them would cost the column's whole size a row.  A result with
 * a long column is fetched one row at a time, and its long columns are
 * read with SQLGetData after each fetch into the block's store (a short
 * first read, then the rest up to CLI_MAX_TEXT_SIZE characters).  A
 * longer value is cut there; the row says its full length
 * (cli_value.full_length).
 */
#include <assert.h>
#include <string.h>

#include "cli_alloc.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

#define BLOCK_BYTES (256 * 1024)
#define MAX_BLOCK_ROWS 256
#define LONG_BIND 1024 /* a column whose values can need more bytes is long */
#define FIRST_READ 256 /* bytes of the first SQLGetData of a value read apart */
#define NO_VALUE ((size_t)-1)   /* a store slot with nothing: the bound value stands */
#define NULL_VALUE ((size_t)-2) /* a store slot of a NULL */
#define RUN_AGAIN 1 /* fetch_block: a column's width grew, the run starts again */

/* Rows first .. first + n - 1 of the result, in one of the two blocks (a
 * cursor that keeps every row: all of them, in the first), and the values
 * of its rows read apart (slot row * ncols + column). */
typedef struct held_block {
    int64_t first, n;
    char *store;         /* the values read apart, one after another (cli_mem) */
    size_t used, cap;
    size_t *at, *len, *full; /* per slot: offset in store (or NO_VALUE, NULL_VALUE),
                                length, and full length when cut (else 0) */
    size_t slots;        /* slots the three arrays have room for */
    int valued;          /* the slots of the rows fetched are set */
} held_block;

struct cli_engine_cursor {
    cli_engine_conn *conn;
    SQLHSTMT h;
    int32_t ncols, nmarkers;
    odbc_column *cols;     /* the statement's description (names left out); the
                              widths grow as values need */
    size_t *buf_size;      /* per column: bytes of one value's buffer; 0: not bound */
    int *is_long;          /* per column: long, read apart with SQLGetData */
    size_t *data_at;       /* per column: where its values start in a block */
    size_t *ind_at;        /* per column: where its indicators start */
    size_t block_bytes;
    unsigned char *blocks; /* two blocks of block_bytes */
    SQLULEN rowset;        /* rows one fetch brings */
    SQLULEN got;           /* rows the last fetch brought (the driver writes it) */
    SQLUSMALLINT *status;  /* rowset statuses of the last fetch */
    int bound;             /* the block the columns are bound to; -1 none */
    int attributes_set;    /* the statement fetches the layout's rowset into status */
    held_block held[2];
    int newest;            /* the block fetched last */
    int64_t fetched;       /* rows fetched in this run */
    int running;           /* the query runs (0 after an error: run again) */
    int at_end;            /* this run has reached its end */
    int64_t total;         /* row count, -1 until a run reached the end */
    int whole;             /* the statement may change data: it runs once and
                              every row read is kept, in held[0] */
    int32_t broken;        /* whole: the code of the failure that lost the rows
                              after those kept; 0 none */
    int block_reads;       /* SQLGetData after SQLSetPos reads any row of a block */
    SQLLEN *lengths;       /* nmarkers: the bound values' lengths or SQL_NULL_DATA */
    cli_engine_stmt *lender; /* the statement whose handle h is (its query prepared
                              once, at PREPARE), given back at close; NULL: h is
                              the cursor's own */
    cli_value *view;       /* ncols values of the row last served */
    char **shown;          /* per column: text of a binary or bit value, or NULL */
};

void odbc_reset_handle(SQLHSTMT h) {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, NULL, 0);
}

void odbc_cursor_keep_handle(cli_engine_cursor *k) {
    assert(k->lender && k->lender->borrower == k);
    k->lender = NULL;
}

static void free_cursor(cli_engine_cursor *k) {
    odbc_watch_settle(k->conn);
    if (k->lender) {
        /* Closing sends nothing: the prepared query stays for the next
         * OPEN, and the statement's own run. */
        odbc_reset_handle(k->h);
        k->lender->borrower = NULL;
        k->h = NULL;
    }
    odbc_free_statement(k->h);
    for (int b = 0; b < 2; b++) {
        cli_mem_free(k->held[b].store);
        cli_mem_free(k->held[b].at);
        cli_mem_free(k->held[b].len);
        cli_mem_free(k->held[b].full);
    }
    cli_mem_free(k->is_long);
    if (k->shown)
        for (int32_t i = 0; i < k->ncols; i++) cli_mem_free(k->shown[i]);
    cli_mem_free(k->shown);
    cli_mem_free(k->cols);
    cli_mem_free(k->buf_size);
    cli_mem_free(k->data_at);
    cli_mem_free(k->ind_at);
    cli_mem_free(k->blocks);
    cli_mem_free(k->status);
    cli_mem_free(k->lengths);
    cli_mem_free(k->view);
    cli_mem_free(k);
}

/* Bytes a value of a column's width needs, read as its c_type. */
static size_t value_bytes(const odbc_column *col) {
    if (col->c_type == SQL_C_BIT) return 1;
    if (col->c_type == SQL_C_BINARY) return (size_t)(col->width + 1) / 2;
    return (size_t)col->width + 1;
}

/* Room for `slots` slots in h; the slots of rows fetched anew are marked
 * NO_VALUE the first time they are asked for.  1, or 0 when memory runs
 * out (h keeps what it had). */
static int slots_for(held_block *h, size_t slots) {
    if (slots > h->slots) {
        size_t cap = h->slots ? h->slots : 16;
        while (cap < slots) cap *= 2;
        size_t *at = (size_t *)cli_mem_realloc(h->at, cap * sizeof(size_t));
        if (!at) return 0;
        h->at = at;
        size_t *len = (size_t *)cli_mem_realloc(h->len, cap * sizeof(size_t));
        if (!len) return 0;
        h->len = len;
        size_t *full = (size_t *)cli_mem_realloc(h->full, cap * sizeof(size_t));
        if (!full) return 0;
        h->full = full;
        h->slots = cap;
    }
    if (!h->valued) {
        for (size_t j = 0; j < slots; j++) h->at[j] = NO_VALUE;
        h->valued = 1;
    }
    return 1;
}

/* Chooses how each column is read at its width and lays out the two
 * blocks: every bound column's indicators, then its values, for as many
 * rows as fit.  1, or 0 when memory runs out: then nothing changed. */
static int layout(cli_engine_cursor *k) {
    int any_long = 0;
    for (int32_t i = 0; i < k->ncols; i++)
        any_long |= k->whole || value_bytes(&k->cols[i]) > LONG_BIND;
    /* Columns that are not bound before a bound one can be read only with
     * SQL_GD_ANY_COLUMN; without it, a result with a long column has
     * nothing bound.  A cursor that keeps every row binds nothing. */
    int bind_short = !k->whole && (!any_long || (k->conn->getdata & SQL_GD_ANY_COLUMN));
    size_t row = 0;
    for (int32_t i = 0; i < k->ncols; i++) {
        size_t b = !bind_short || value_bytes(&k->cols[i]) > LONG_BIND
                       ? 0
                       : value_bytes(&k->cols[i]);
        b = (b + sizeof(SQLLEN) - 1) / sizeof(SQLLEN) * sizeof(SQLLEN);
        if (b) row += b + sizeof(SQLLEN);
    }
    size_t rows = any_long ? 1 : row ? BLOCK_BYTES / row : MAX_BLOCK_ROWS;
    if (rows < 1) rows = 1;
    if (rows > MAX_BLOCK_ROWS) rows = MAX_BLOCK_ROWS;
    size_t bytes = row * rows;
    if (bytes == 0) bytes = sizeof(SQLLEN);
    unsigned char *blocks = (unsigned char *)cli_mem_alloc(2 * bytes);
    SQLUSMALLINT *status = (SQLUSMALLINT *)cli_mem_alloc(rows * sizeof(SQLUSMALLINT));
    size_t slots = rows * (size_t)(k->ncols > 0 ? k->ncols : 1);
    int ok = blocks && status;
    for (int b = 0; b < 2 && ok && any_long; b++) ok = slots_for(&k->held[b], slots);
    if (!ok) {
        cli_mem_free(blocks);
        cli_mem_free(status);
        return 0;
    }
    /* Nothing stays bound to, or fetched into, the blocks given back. */
    if (k->h) SQLFreeStmt(k->h, SQL_UNBIND);
    k->attributes_set = 0;
    cli_mem_free(k->blocks);
    cli_mem_free(k->status);
    k->blocks = blocks;
    k->status = status;
    k->block_bytes = bytes;
    k->rowset = rows;
    size_t at = 0;
    for (int32_t i = 0; i < k->ncols; i++) {
        size_t b = !bind_short || value_bytes(&k->cols[i]) > LONG_BIND
                       ? 0
                       : value_bytes(&k->cols[i]);
        k->buf_size[i] = (b + sizeof(SQLLEN) - 1) / sizeof(SQLLEN) * sizeof(SQLLEN);
        k->is_long[i] = k->buf_size[i] == 0;
        k->ind_at[i] = at;
        if (k->buf_size[i]) at += rows * sizeof(SQLLEN);
    }
    for (int32_t i = 0; i < k->ncols; i++) {
        k->data_at[i] = at;
        at += rows * k->buf_size[i];
    }
    assert(at <= bytes);
    k->bound = -1;
    return 1;
}

/* Sets the statement up for block fetches of the layout's rows; the
 * driver may take fewer rows a fetch than asked (then the blocks are used
 * only in part). */
static int32_t set_block_attributes(cli_engine_cursor *k, cli_diag *d) {
    SQLHSTMT h = k->h;
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0)))
        return odbc_fail(k->conn, SQL_HANDLE_STMT, h, "to read rows in blocks", d);
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)k->rowset, 0)))
        k->rowset = 1;
    SQLULEN taken = 0;
    if (SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, NULL)) && taken >= 1 &&
        taken < k->rowset)
        k->rowset = taken;
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &k->got, 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, k->status, 0)))
        return odbc_fail(k->conn, SQL_HANDLE_STMT, h, "to read rows in blocks", d);
    assert(k->rowset >= 1 && k->rowset <= MAX_BLOCK_ROWS);
    k->attributes_set = 1;
    return 0;
}

/* Runs the query from its start: no rows held.  A cursor that keeps
 * every row runs only once, at open. */
static int32_t run(cli_engine_cursor *k, cli_diag *d) {
    assert(!k->whole || (k->fetched == 0 && !k->running));
    SQLFreeStmt(k->h, SQL_CLOSE);
    k->held[0].n = k->held[1].n = 0;
    k->fetched = 0;
    k->at_end = 0;
    k->running = 0;
    if (k->conn->lost) return odbc_lost(d);
    if (odbc_run_begin(k->conn, k->h)) return odbc_stopped(d);
    SQLRETURN r = SQLExecute(k->h);
    odbc_run_end(k->conn);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO && r != SQL_NO_DATA) {
        odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to run the cursor's query", d);
        return odbc_note_stopped(k->conn, k->whole, d);
    }
    k->running = 1;
    return 0;
}

/* Gives the cursor the statement's ncols columns: their description,
 * the arrays per column, and the blocks laid out.  1, or 0 when memory
 * runs out. */
static int take_columns(cli_engine_cursor *k, const cli_engine_stmt *s) {
    k->ncols = s->ncols;
    size_t nc = (size_t)(k->ncols > 0 ? k->ncols : 1);
    k->cols = (odbc_column *)cli_mem_alloc(nc * sizeof(odbc_column));
    k->buf_size = (size_t *)cli_mem_zalloc(nc * sizeof(size_t));
    k->is_long = (int *)cli_mem_zalloc(nc * sizeof(int));
    k->data_at = (size_t *)cli_mem_zalloc(nc * sizeof(size_t));
    k->ind_at = (size_t *)cli_mem_zalloc(nc * sizeof(size_t));
    k->view = (cli_value *)cli_mem_zalloc(nc * sizeof(cli_value));
    k->shown = (char **)cli_mem_zalloc(nc * sizeof(char *));
    if (!k->cols || !k->buf_size || !k->is_long || !k->data_at || !k->ind_at || !k->view ||
        !k->shown)
        return 0;
    memcpy(k->cols, s->cols, (size_t)k->ncols * sizeof(odbc_column));
    for (int32_t i = 0; i < k->ncols; i++) {
        k->cols[i].name = NULL;
        /* The hex of the longest binary value read, or a bit and its NUL. */
        size_t room = k->cols[i].c_type == SQL_C_BINARY ? (size_t)CLI_MAX_TEXT_SIZE + 2
                      : k->cols[i].c_type == SQL_C_BIT  ? 2
                                                        : 0;
        if (room) {
            k->shown[i] = (char *)cli_mem_alloc(room);
            if (!k->shown[i]) return 0;
        }
    }
    return layout(k);
}

/* SQLite's driver takes a statement that starts with INSERT, UPDATE,
 * DELETE or REPLACE for a change without rows, whatever its RETURNING
 * says, and drops the rows; one that starts with WITH it reads as a query.
 * So a cursor over such a change has it start with a common table
 * expression that nothing reads (its quoted name no statement would use).
 * The text a cursor prepares: the statement's, or that one in *made
 * (cli_mem, the caller frees it; NULL when memory ran out). */
static const char *cursor_text(const cli_engine_stmt *s, char **made) {
    static const char prefix[] = "WITH \"tarv odbc: rows\" AS (SELECT 1) ";
    const char *text = s->marked.text;
    *made = NULL;
    if (s->conn->dialect != ODBC_DIALECT_SQLITE || !odbc_changes_rows(text, s->conn->dialect) ||
        !odbc_has_word(text, s->conn->dialect, "RETURNING"))
        return text;
    size_t n = strlen(text);
    *made = (char *)cli_mem_alloc(sizeof prefix + n);
    if (!*made) return NULL;
    memcpy(*made, prefix, sizeof prefix - 1);
    memcpy(*made + sizeof prefix - 1, text, n + 1);
    return *made;
}

int32_t odbc_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                         cli_engine_cursor **out, cli_diag *d) {
    cli_engine_conn *c = s->conn;
    if (c->lost) return odbc_lost(d);
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    k->conn = c;
    k->nmarkers = s->nmarkers;
    k->total = -1;
    k->bound = -1;
    k->whole = !odbc_only_reads(s->marked.text, c->dialect);
    /* MariaDB's driver reports SQL_GD_BLOCK, but after SQLSetPos its
     * SQLGetData reads the block's first row, whatever the position. */
    k->block_reads = (c->getdata & SQL_GD_BLOCK) && c->dialect != ODBC_DIALECT_MYSQL;
    /* The columns of a statement that tells them only once it ran are
     * taken after the run. */
    int known = !s->columns_unknown;
    k->lengths = (SQLLEN *)cli_mem_zalloc((size_t)(k->nmarkers > 0 ? k->nmarkers : 1) *
                                           sizeof(SQLLEN));
    if (!k->lengths || (known && !take_columns(k, s))) {
        free_cursor(k);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    }
    int32_t rc = 0;
    char *made = NULL;
    const char *text = cursor_text(s, &made);
    if (!text) rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    if (rc == 0 && !made && !s->borrower && s->h) {
        /* The query prepared at PREPARE runs as it is: OPEN sends only its
         * run.  A second cursor open on the statement prepares its own. */
        k->h = s->h;
        k->lender = s;
        s->borrower = k;
    } else if (rc == 0) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &k->h))) {
            k->h = NULL;
            rc = odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to make a statement", d);
        }
        if (rc == 0 && !SQL_SUCCEEDED(SQLPrepare(k->h, (SQLCHAR *)text, SQL_NTS)))
            rc = odbc_fail(c, SQL_HANDLE_STMT, k->h, "to prepare the cursor's query", d);
    }
    cli_mem_free(made);
    if (rc == 0 && known) rc = set_block_attributes(k, d);
    /* The values stay put until the cursor is closed (the cli_ layer
     * keeps them), and so do their lengths: every run reads them. */
    if (rc == 0) rc = odbc_bind_values(s, k->h, n, values, k->lengths, d);
    if (rc == 0) rc = run(k, d);
    if (rc == 0 && !known) {
        SQLSMALLINT ncols = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(k->h, &ncols)))
            rc = odbc_fail(c, SQL_HANDLE_STMT, k->h, "to describe the cursor's rows", d);
        else if (ncols <= 0)
            rc = cli_diag_set(d, CLI_E_NOT_A_QUERY, "the cursor's statement returned no rows");
        else
            rc = odbc_learn_columns(s, k->h, ncols, d);
        if (rc == 0 && !take_columns(k, s))
            rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    }
    if (rc != 0) {
        free_cursor(k);
        return rc;
    }
    if (k->whole) {
        k->held[0].first = 1;
        k->held[0].valued = 1;
    }
    c->open_cursors++;
    *out = k;
    return 0;
}

void odbc_cursor_close(cli_engine_cursor *k) {
    if (!k) return;
    k->conn->open_cursors--;
    free_cursor(k);
}

/* Binds every column to block b. */
static int32_t bind_block(cli_engine_cursor *k, int b, cli_diag *d) {
    unsigned char *base = k->blocks + (size_t)b * k->block_bytes;
    for (int32_t i = 0; i < k->ncols; i++) {
        if (!k->buf_size[i]) continue;
        SQLRETURN r = SQLBindCol(k->h, (SQLUSMALLINT)(i + 1), k->cols[i].c_type,
                                 base + k->data_at[i], (SQLLEN)k->buf_size[i],
                                 (SQLLEN *)(base + k->ind_at[i]));
        if (!SQL_SUCCEEDED(r)) {
            k->bound = -1;
            return odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to bind a column", d);
        }
    }
    k->bound = b;
    return 0;
}

/* Room for n more bytes in block h's store; 0 when memory runs out. */
static int store_room(held_block *h, size_t n) {
    if (h->used + n <= h->cap) return 1;
    size_t cap = h->cap ? h->cap : 4096;
    while (cap < h->used + n) cap *= 2;
    char *grown = (char *)cli_mem_realloc(h->store, cap);
    if (!grown) return 0;
    h->store = grown;
    h->cap = cap;
    return 1;
}

/* Reads column i of the current row with SQLGetData into slot `slot` of
 * block h: a first small read, then the rest in one more, up to
 * CLI_MAX_TEXT_SIZE characters (a longer value is cut and its full length
 * kept). */
static int32_t read_apart(cli_engine_cursor *k, held_block *h, size_t slot, int32_t i,
                          cli_diag *d) {
    const odbc_column *col = &k->cols[i];
    int text = col->c_type == SQL_C_CHAR;
    size_t cap = col->c_type == SQL_C_BIT ? 1 : text ? (size_t)CLI_MAX_TEXT_SIZE
                                                     : (size_t)CLI_MAX_TEXT_SIZE / 2;
    size_t nul = text ? 1 : 0;
    size_t first = cap + nul < FIRST_READ ? cap + nul : FIRST_READ;
    /* Every value ends in a NUL of the store: a text's comes with its
     * bytes, a binary value's follows them, in a byte of its own. */
    if (!store_room(h, first + 1 - nul))
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
    SQLLEN ind = 0;
    SQLRETURN r = SQLGetData(k->h, (SQLUSMALLINT)(i + 1), col->c_type, h->store + h->used,
                             (SQLLEN)first, &ind);
    if (r == SQL_NO_DATA) ind = 0;
    else if (!SQL_SUCCEEDED(r))
        return odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to read a long value", d);
    if (ind == SQL_NULL_DATA) {
        h->at[slot] = NULL_VALUE;
        return 0;
    }
    size_t got = first - nul;
    size_t total = ind == SQL_NO_TOTAL ? (size_t)CLI_MAX_TEXT_SIZE + 1 : (size_t)ind;
    if (r != SQL_SUCCESS_WITH_INFO || total <= got) got = total < got ? total : got;
    h->at[slot] = h->used;
    h->full[slot] = 0;
    if (r == SQL_SUCCESS_WITH_INFO && total > got && got < cap) {
        /* The rest, as far as CLI_MAX_TEXT_SIZE reaches. */
        size_t want = (total < cap ? total : cap) - got;
        if (!store_room(h, got + want + 1))
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
        SQLLEN more = 0;
        r = SQLGetData(k->h, (SQLUSMALLINT)(i + 1), col->c_type, h->store + h->used + got,
                       (SQLLEN)(want + nul), &more);
        if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r))
            return odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to read a long value", d);
        got += r == SQL_NO_DATA ? 0 : more == SQL_NO_TOTAL || (size_t)more > want ? want : (size_t)more;
    }
    if (total > got) h->full[slot] = total;
    h->len[slot] = got;
    assert(h->used + got < h->cap);
    h->used += got + 1;
    h->store[h->used - 1] = '\0';
    return 0;
}

/* Reads the long values of rows [from, from + n) of block h, the rows the
 * driver fetched last (one row, as a result with a long column is fetched
 * so). */
static int32_t read_long_values(cli_engine_cursor *k, held_block *h, int64_t from, int64_t n,
                                cli_diag *d) {
    int any = 0;
    for (int32_t i = 0; i < k->ncols; i++) any |= k->is_long[i];
    if (!any || n == 0) return 0;
    assert(n == 1);
    if (!slots_for(h, (size_t)(from + n) * (size_t)k->ncols))
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
    for (int64_t r = from; r < from + n; r++) {
        for (int32_t i = 0; i < k->ncols; i++) {
            size_t slot = (size_t)r * (size_t)k->ncols + (size_t)i;
            if (!k->is_long[i]) {
                h->at[slot] = NO_VALUE;
                continue;
            }
            int32_t rc = read_apart(k, h, slot, i, d);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

/* Bytes of a bound buffer of column i that a value may fill. */
static size_t room_of(const cli_engine_cursor *k, int32_t i) {
    return k->cols[i].c_type == SQL_C_CHAR ? k->buf_size[i] - 1 : k->buf_size[i];
}

/* 1 when the bound value with indicator ind did not fit a buffer of room bytes. */
static int overflowed(SQLLEN ind, size_t room) {
    return ind == SQL_NO_TOTAL || (ind >= 0 && (size_t)ind > room);
}

/* Grows the width of every column whose value in the first n rows of
 * block b did not fit, to that value's length and at least twice what it
 * was, and lays the blocks out anew: RUN_AGAIN, or a failure (when memory
 * runs out the widths stay, and the next read meets the value again). */
static int32_t grow_widths(cli_engine_cursor *k, int b, int64_t n, cli_diag *d) {
    const unsigned char *base = k->blocks + (size_t)b * k->block_bytes;
    int16_t *was = (int16_t *)cli_mem_alloc((size_t)k->ncols * sizeof(int16_t));
    if (!was) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
    for (int32_t i = 0; i < k->ncols; i++) {
        odbc_column *col = &k->cols[i];
        was[i] = col->width;
        if (!k->buf_size[i] || col->c_type == SQL_C_BIT) continue;
        const SQLLEN *ind = (const SQLLEN *)(base + k->ind_at[i]);
        int over = 0;
        int64_t need = 0; /* characters of the longest value that did not fit */
        for (int64_t r = 0; r < n; r++) {
            if (!overflowed(ind[r], room_of(k, i))) continue;
            over = 1;
            int64_t chars = ind[r] == SQL_NO_TOTAL ? 0
                            : col->c_type == SQL_C_BINARY ? 2 * (int64_t)ind[r]
                                                          : (int64_t)ind[r];
            if (chars > need) need = chars;
        }
        if (!over) continue;
        int64_t grown = 2 * (int64_t)col->width > need ? 2 * (int64_t)col->width : need;
        col->width = grown > CLI_MAX_TEXT_SIZE ? (int16_t)CLI_MAX_TEXT_SIZE : (int16_t)grown;
    }
    int32_t rc = RUN_AGAIN;
    if (!layout(k)) {
        for (int32_t i = 0; i < k->ncols; i++) k->cols[i].width = was[i];
        rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
    }
    cli_mem_free(was);
    k->held[0].n = k->held[1].n = 0;
    k->running = 0;
    return rc;
}

/* Has every bound value of the first n rows of block b whole: a value
 * that did not fit its buffer is read again into the block's store (where
 * the driver reads any row of a block), or the widths grow and the run
 * starts again (RUN_AGAIN).  0, RUN_AGAIN or a failure. */
static int32_t mend_block(cli_engine_cursor *k, int b, int64_t n, cli_diag *d) {
    const unsigned char *base = k->blocks + (size_t)b * k->block_bytes;
    int any = 0;
    for (int32_t i = 0; i < k->ncols && !any; i++) {
        if (!k->buf_size[i] || k->cols[i].c_type == SQL_C_BIT) continue;
        const SQLLEN *ind = (const SQLLEN *)(base + k->ind_at[i]);
        for (int64_t r = 0; r < n && !any; r++) any = overflowed(ind[r], room_of(k, i));
    }
    if (!any) return 0;
    if (!k->block_reads) return grow_widths(k, b, n, d);
    held_block *h = &k->held[b];
    if (!slots_for(h, (size_t)n * (size_t)k->ncols))
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a long value");
    for (int64_t r = 0; r < n; r++) {
        int positioned = 0;
        for (int32_t i = 0; i < k->ncols; i++) {
            if (!k->buf_size[i] || k->cols[i].c_type == SQL_C_BIT) continue;
            const SQLLEN *ind = (const SQLLEN *)(base + k->ind_at[i]);
            if (!overflowed(ind[r], room_of(k, i))) continue;
            if (!positioned && !SQL_SUCCEEDED(SQLSetPos(k->h, (SQLSETPOSIROW)(r + 1), SQL_POSITION,
                                                        SQL_LOCK_NO_CHANGE)))
                return odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to read a long value", d);
            positioned = 1;
            int32_t rc = read_apart(k, h, (size_t)r * (size_t)k->ncols + (size_t)i, i, d);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

/* Fetches the next rows of the run: into the block not fetched last, or,
 * for a cursor that keeps every row, after those kept.  0 (at the end,
 * perhaps with no rows), RUN_AGAIN, or an error (the run then has to
 * start again; a cursor that keeps every row keeps those it has and is
 * broken). */
static int32_t fetch_block(cli_engine_cursor *k, cli_diag *d) {
    int b = k->whole ? 0 : k->held[k->newest].n > 0 ? 1 - k->newest : k->newest;
    held_block *h = &k->held[b];
    int32_t rc = k->attributes_set ? 0 : set_block_attributes(k, d);
    if (rc == 0 && k->bound != b) rc = bind_block(k, b, d);
    /* An interrupt pending: nothing is fetched, so nothing is lost. */
    if (rc == 0 && odbc_run_begin(k->conn, k->h)) return odbc_stopped(d);
    if (rc == 0) {
        int64_t from = k->whole ? h->n : 0;
        if (!k->whole) {
            h->n = 0;
            h->used = 0;
            h->valued = 0;
        }
        k->got = 0;
        SQLRETURN r = SQLFetch(k->h);
        if (r == SQL_NO_DATA) {
            odbc_run_end(k->conn);
            k->at_end = 1;
            k->total = k->fetched;
            return 0;
        }
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
            rc = odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to fetch rows", d);
        int64_t n = (int64_t)k->got;
        for (int64_t i = 0; i < n && rc == 0; i++)
            if (k->status[i] == SQL_ROW_ERROR)
                rc = odbc_fail(k->conn, SQL_HANDLE_STMT, k->h, "to fetch a row", d);
        if (rc == 0) rc = read_long_values(k, h, from, n, d);
        if (rc == 0 && !k->whole) rc = mend_block(k, b, n, d);
        odbc_run_end(k->conn);
        if (rc == RUN_AGAIN) return rc;
        if (rc == 0) {
            assert(n >= 0 && (SQLULEN)n <= k->rowset);
            if (!k->whole) h->first = k->fetched + 1;
            h->n = from + n;
            k->newest = b;
            k->fetched += n;
            if ((SQLULEN)n < k->rowset) {
                /* A short block is the last one. */
                k->at_end = 1;
                k->total = k->fetched;
            }
            return 0;
        }
    }
    if (k->whole)
        k->broken = rc;
    else
        h->n = 0;
    k->running = 0;
    return rc;
}

/* What a cursor that keeps every row answers for a row after those it
 * kept, once a failure lost them. */
static int32_t broken_failure(const cli_engine_cursor *k, cli_diag *d) {
    return cli_diag_set(d, k->broken,
                        "the cursor's statement may change data, so it does not run again: "
                        "its rows after row %lld were lost to an earlier failure",
                        (long long)k->fetched);
}

/* The block that holds row t, or -1. */
static int block_of(const cli_engine_cursor *k, int64_t t) {
    for (int b = 0; b < 2; b++)
        if (k->held[b].n > 0 && t >= k->held[b].first && t < k->held[b].first + k->held[b].n)
            return b;
    return -1;
}

/* Brings row t (>= 1) into a held block: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->total >= 0 && t > k->total) return 100;
    if (block_of(k, t) >= 0) return 0;
    if (k->conn->lost) return odbc_lost(d);
    if (k->whole) {
        /* Every row read is kept: t comes after them. */
        assert(t > k->fetched);
        if (k->broken) return broken_failure(k, d);
        while (k->fetched < t) {
            if (k->at_end) return 100;
            int32_t rc = fetch_block(k, d);
            if (rc != 0) return rc;
        }
        return 0;
    }
    for (;;) {
        if (!k->running || t <= k->fetched) {
            int32_t rc = run(k, d);
            if (rc != 0) return rc;
        }
        int32_t rc = 0;
        while (k->fetched < t && rc == 0) {
            if (k->at_end) return 100;
            rc = fetch_block(k, d);
        }
        if (rc != RUN_AGAIN) return rc;
    }
}

int32_t odbc_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d) {
    while (k->total < 0) {
        if (k->conn->lost) return odbc_lost(d);
        if (k->whole && k->broken) return broken_failure(k, d);
        int32_t rc = k->running || k->whole ? 0 : run(k, d);
        if (rc == 0) rc = fetch_block(k, d);
        if (rc != 0 && rc != RUN_AGAIN) return rc;
    }
    *rows = k->total;
    return 0;
}

static void to_hex(const unsigned char *b, size_t n, char *out) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = hex[b[i] >> 4];
        out[2 * i + 1] = hex[b[i] & 15];
    }
    out[2 * n] = '\0';
}

int32_t odbc_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                        int32_t *ncols, cli_diag *d) {
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    int b = block_of(k, row);
    assert(b >= 0); /* load_row brought the row into a block */
    size_t r = (size_t)(row - k->held[b].first);
    unsigned char *base = k->blocks + (size_t)b * k->block_bytes;
    for (int32_t i = 0; i < k->ncols; i++) {
        cli_value *v = &k->view[i];
        const odbc_column *col = &k->cols[i];
        v->full_length = 0;
        size_t slot = r * (size_t)k->ncols + (size_t)i;
        const held_block *h = &k->held[b];
        if (h->valued && h->at[slot] != NO_VALUE) {
            /* Read apart. */
            if (h->at[slot] == NULL_VALUE) {
                v->text = "";
                v->length = 0;
                v->is_null = 1;
                continue;
            }
            v->is_null = 0;
            const char *text = h->store + h->at[slot];
            if (col->c_type == SQL_C_BINARY) {
                to_hex((const unsigned char *)text, h->len[slot], k->shown[i]);
                v->text = k->shown[i];
                v->length = 2 * h->len[slot];
                v->full_length = h->full[slot] ? 2 * h->full[slot] : 0;
            } else if (col->c_type == SQL_C_BIT) {
                k->shown[i][0] = text[0] ? '1' : '0';
                k->shown[i][1] = '\0';
                v->text = k->shown[i];
                v->length = 1;
            } else {
                v->text = text;
                v->length = h->len[slot];
                v->full_length = h->full[slot];
            }
            continue;
        }
        assert(!k->whole);
        SQLLEN ind = ((SQLLEN *)(base + k->ind_at[i]))[r];
        unsigned char *data = base + k->data_at[i] + r * k->buf_size[i];
        if (ind == SQL_NULL_DATA) {
            v->text = "";
            v->length = 0;
            v->is_null = 1;
            continue;
        }
        v->is_null = 0;
        if (col->c_type == SQL_C_BIT) {
            k->shown[i][0] = data[0] ? '1' : '0';
            k->shown[i][1] = '\0';
            v->text = k->shown[i];
            v->length = 1;
            continue;
        }
        /* mend_block saw to it that every bound value fits its buffer. */
        assert(!overflowed(ind, room_of(k, i)));
        if (col->c_type == SQL_C_BINARY) {
            to_hex(data, (size_t)ind, k->shown[i]);
            v->text = k->shown[i];
            v->length = 2 * (size_t)ind;
        } else {
            char *text = (char *)data;
            v->length = (size_t)ind;
            text[v->length] = '\0';
            v->text = text;
        }
    }
    *values = k->view;
    *ncols = k->ncols;
    return 0;
}
