/*
 * txn.cpp - transactions as the user sees them: autocommit, the user's
 * own BEGIN ... COMMIT | ROLLBACK, and the wait for another connection's
 * lock.
 *
 * The library works inside a transaction that it begins before the first
 * statement after a COMMIT or ROLLBACK.  With autocommit (the default,
 * the variable AUTOCOMMIT unset or on) the shell ends it after every
 * statement and command of the user's: COMMIT when it worked, ROLLBACK
 * when it failed, so that a session waiting at the prompt or between two
 * lines of a script holds no transaction and no lock on any engine.  It
 * does not while the user's own transaction is open (BEGIN or START
 * TRANSACTION up to COMMIT or ROLLBACK) or a cursor of the user's is open,
 * which a COMMIT would close; the CLOSE of the last one ends it.
 *
 * BEGIN never reaches the database (SQLite would refuse it inside the
 * library's transaction): the library's transaction is the user's, and
 * the shell only stops ending it.  Modes given with it (ISOLATION LEVEL,
 * READ ONLY, SQLite's IMMEDIATE) are refused, as the library begins every
 * transaction itself.
 *
 * SQLite waits for a lock inside one call, deaf to Ctrl-C; the shell lets
 * it wait at most TSH_BUSY_SLICE_MS at a time and tries the command again
 * until BUSY_TIMEOUT (ms) has passed, looking at Ctrl-C in between
 * (tsh_busy_begin, tsh_busy_again around every call).  A command that
 * answers busy did nothing: a statement undoes itself, a FETCH leaves its
 * cursor where it was, a COMMIT leaves the transaction open.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "client/tarvclnt.h"
#include "lines.h"
#include "progress.h"
#include "shell.h"
#include "sigint.h"
#include "split.h"
#include "tarvcalt.h"

/* The library's own wait on an SQLite lock, which the shell keeps when
 * BUSY_TIMEOUT is not set. */
#define TSH_BUSY_DEFAULT_MS 10000
/* The longest SQLite waits in one call: how late Ctrl-C may come. */
#define TSH_BUSY_SLICE_MS 50

/* A variable's value in lower case, or "" when it is not set or NULL. */
static std::string tsh_var_lower(tsh_shell *shell, const char *name) {
    const tsh_var *v = tsh_vars_find(&shell->vars, name);
    if (!v || v->is_null) return "";
    std::string s = tsh_trim_right(tsh_trim_left(*v->value));
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

int tsh_autocommit(tsh_shell *shell) {
    std::string v = tsh_var_lower(shell, "AUTOCOMMIT");
    return !(v == "off" || v == "false" || v == "no" || v == "0");
}

/* BUSY_TIMEOUT in ms: the library's 10 s when it is not set or no
 * number of 0 to 2^31 - 1. */
static long tsh_busy_timeout(tsh_shell *shell) {
    std::string v = tsh_var_lower(shell, "BUSY_TIMEOUT");
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
        return TSH_BUSY_DEFAULT_MS;
    long long ms = atoll(v.c_str());
    return ms > 2147483647LL ? TSH_BUSY_DEFAULT_MS : (long)ms;
}

int tsh_is_busy(int32_t rc) { return rc == CLI_E_ENGINE_BASE - 5; /* SQLITE_BUSY */ }

std::string tsh_busy_text(tsh_shell *shell, bool connecting) {
    if (connecting)
        return "another connection holds a lock on the database (connecting waits " +
               std::to_string(TSH_BUSY_DEFAULT_MS) + " ms for it)";
    if (tsh_sigint_seen())
        return "interrupted while waiting for another connection's lock on the database";
    return "another connection holds a lock on the database (waited " +
           std::to_string(tsh_busy_timeout(shell)) +
           " ms; \\set BUSY_TIMEOUT ms waits longer)";
}

static int tsh_is_sqlite(const tsh_conn *c) {
    return !c->database.empty() && tsh_database_engine(c->database) == "sqlite";
}

/* SQLite's own wait on the current connection: one slice, or less. */
static void tsh_apply_busy(tsh_shell *shell, tsh_conn *c) {
    if (!tsh_is_sqlite(c)) return;
    int want = (int)std::min<long>(tsh_busy_timeout(shell), TSH_BUSY_SLICE_MS);
    if (c->busy_applied == want) return;
    tsh_internal_set(shell, "tarvsh.sql", "PRAGMA busy_timeout = " + std::to_string(want));
    if (tsh_exec_internal(shell, "EXECUTE IMMEDIATE :tarvsh.sql") >= 0) c->busy_applied = want;
}

void tsh_busy_begin(tsh_shell *shell, const std::string &command, tsh_busy_wait *wait) {
    tsh_conn *c = tsh_conns_current(shell);
    /* Connecting waits inside the client library, whatever is set here. */
    size_t i = 0;
    while (i < command.size() && tsh_is_space(command[i])) i++;
    std::string first;
    while (i < command.size() && isalpha((unsigned char)command[i]))
        first += (char)toupper((unsigned char)command[i++]);
    wait->retry = c && tsh_is_sqlite(c) && first != "START" && first != "CLIP";
    wait->deadline = tsh_now() + (double)tsh_busy_timeout(shell) / 1000.0;
}

int tsh_busy_again(tsh_busy_wait *wait, int32_t rc) {
    if (!wait->retry || !tsh_is_busy(rc) || tsh_sigint_seen() || tsh_now() >= wait->deadline)
        return 0;
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, NULL);
    return !tsh_sigint_seen();
}

int tsh_txn_before(tsh_shell *shell, bool data_command) {
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) return 1;
    tsh_apply_busy(shell, c);
    /* Work left uncommitted with AUTOCOMMIT off stays open until the
     * user ends it, as a transaction of the user's. */
    if (tsh_autocommit(shell) && c->dirty && c->open_cursors.empty()) c->in_transaction = true;
    if (c->txn_failed && data_command) {
        tsh_message(shell, "the database rolled back the transaction of connection %s: "
                           "nothing runs in it until ROLLBACK",
                    c->name.c_str());
        tsh_failed(shell);
        return 0;
    }
    return 1;
}

void tsh_txn_after(tsh_shell *shell, bool ok) {
    tsh_conn *c = tsh_conns_current(shell);
    if (!c || !tsh_autocommit(shell) || c->in_transaction || !c->open_cursors.empty()) return;
    int32_t rc = tsh_exec_internal(shell, ok ? "COMMIT" : "ROLLBACK");
    if (rc < 0) {
        tsh_report(shell, rc, tsh_is_busy(rc) ? tsh_busy_text(shell) : tsh_last_error_text());
        tsh_failed(shell);
        if (ok) tsh_exec_internal(shell, "ROLLBACK");
    }
    c = tsh_conns_current(shell);
    if (c) c->dirty = false;
}

void tsh_txn_ended(tsh_conn *c) {
    c->in_transaction = false;
    c->txn_failed = false;
    c->open_cursors.clear();
    c->dirty = false;
}

/* The word at text[*at] (letters, digits, _), upper case, and *at past
 * it and the blanks after it; "" when none starts there. */
static std::string tsh_take_word(const std::string &text, size_t *at) {
    size_t i = *at;
    std::string w;
    while (i < text.size() && (isalnum((unsigned char)text[i]) || text[i] == '_'))
        w += (char)toupper((unsigned char)text[i++]);
    while (i < text.size() && tsh_is_space(text[i])) i++;
    if (!w.empty()) *at = i;
    return w;
}

const char *tsh_txn_end_statement(tsh_shell *shell, const std::string &text) {
    size_t at = 0;
    while (at < text.size() && tsh_is_space(text[at])) at++;
    std::string first = tsh_take_word(text, &at);
    if (first != "END" && first != "ABORT") return NULL;
    std::string next = tsh_take_word(text, &at);
    if (!next.empty() && next != "WORK" && next != "TRANSACTION") return NULL;
    if (!tsh_trim_right(text.substr(at)).empty()) return NULL;
    tsh_conn *c = tsh_conns_current(shell);
    std::string engine = c && !c->database.empty() ? tsh_database_engine(c->database) : "";
    if (first == "END" && (engine == "sqlite" || engine == "postgresql")) return "COMMIT";
    if (first == "ABORT" && engine == "postgresql") return "ROLLBACK";
    return NULL;
}

int tsh_txn_begin_statement(tsh_shell *shell, const std::string &text) {
    size_t at = 0;
    while (at < text.size() && tsh_is_space(text[at])) at++;
    std::string first = tsh_take_word(text, &at);
    if (first == "BEGIN") {
        size_t k = at;
        std::string next = tsh_take_word(text, &k);
        if (next == "NOT") return 0; /* a block of statements (BEGIN NOT ATOMIC) */
        if (next == "WORK" || next == "TRANSACTION") at = k;
    } else if (first == "START") {
        if (tsh_take_word(text, &at) != "TRANSACTION") return 0;
    } else {
        return 0;
    }
    std::string modes = tsh_trim_right(text.substr(at));
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) {
        tsh_message(shell, "%s: not connected", first.c_str());
        tsh_failed(shell);
        return -1;
    }
    if (c->in_transaction) {
        tsh_message(shell, "a transaction is open already on connection %s: %s changes nothing",
                    c->name.c_str(), first.c_str());
        return 1;
    }
    if (!modes.empty()) {
        /* SQLite's DEFERRED is how the library begins.  Other modes would
         * have to be the transaction's first statement, and the library
         * runs each statement of a transaction behind a savepoint of its
         * own, where the database refuses them. */
        size_t k = 0;
        std::string mode = tsh_take_word(modes, &k);
        std::string rest = modes.substr(k);
        size_t k2 = 0;
        bool deferred = tsh_is_sqlite(c) && mode == "DEFERRED" &&
                        (rest.empty() || (tsh_take_word(rest, &k2) == "TRANSACTION" &&
                                          k2 == rest.size()));
        if (!deferred) {
            tsh_message(shell, "%s %s: transaction modes cannot be given here; write %s alone",
                        first.c_str(), modes.c_str(), first == "BEGIN" ? "BEGIN" : "START TRANSACTION");
            tsh_failed(shell);
            return -1;
        }
    }
    c = tsh_conns_current(shell);
    c->in_transaction = true;
    fprintf(shell->out, "BEGIN\n");
    fflush(shell->out);
    return 1;
}
