/*
 * sql.cpp - plain SQL: lines that are no command of the language, run by
 * the shell through a statement and a cursor of its own.
 *
 * Each statement is prepared under the shell's statement name; DECLARE
 * tells a query (its cursor is opened and its rows printed) from any other
 * statement (the library refuses a cursor over a statement without
 * columns), which is then executed.  Either way its parameters (:name)
 * are read from the user's variables by name, as values: a variable that
 * is not set ends the statement before anything runs.  The shell's names hold a blank, so they cannot
 * clash with a plain word the user writes, and they reach the library as
 * host-variable values, never spliced into a command.
 */
#include <string.h>

#include "api/hli_embed.h"
#include "client/tarvclnt.h"
#include "codes.h"
#include "command/hli_keywords.h"
#include "lines.h"
#include "progress.h"
#include "shell.h"
#include "sigint.h"
#include "split.h"
#include "tarvcalt.h"

#define TSH_SQL_STMT "tarvsh sql"
#define TSH_SQL_CURSOR "tarvsh rows"

std::string tsh_statement_of(tsh_shell *shell, const std::string &command) {
    std::vector<tsh_item> items = tsh_items(command);
    int first = items.empty() || items[0].quoted || items[0].hostvar
                    ? (int)HLI_KW_NONE
                    : tsh_keyword(items[0].text);
    size_t at;
    bool quoted_allowed;
    if (first == HLI_KW_PREPARE && tsh_item_is(items, 2, HLI_KW_FROM)) {
        at = 3;
        quoted_allowed = true;
    } else if (first == HLI_KW_EXECUTE && tsh_item_is(items, 1, HLI_KW_IMMEDIATE)) {
        at = 2;
        quoted_allowed = false;
    } else {
        return "";
    }
    if (at >= items.size()) return "";
    const tsh_item &it = items[at];
    if (it.hostvar) {
        const tsh_var *v = tsh_vars_find(&shell->vars, it.text);
        return v && !v->is_null ? *v->value : "";
    }
    if (it.quoted && quoted_allowed) return it.text;
    return command.substr(it.start);
}

/* Word `index` of a statement (0 the first) as the database reads it,
 * upper case, outside quotes and comments; "" when it has fewer. */
static std::string tsh_word(const std::string &text, uint32_t rules, size_t index) {
    size_t seen = 0;
    for (const std::string &w : tsh_sql_words(text, rules, 2 * index + 8)) {
        if (w == "(") continue;
        if (seen++ == index) return w;
    }
    return "";
}

/* What a statement that is no query did, in one line: the rows it changed
 * for a data change, else its kind ("CREATE TABLE"). */
static std::string tsh_effect(const std::string &text, uint32_t rules, int32_t rows) {
    std::string first = tsh_word(text, rules, 0);
    static const char *const changes[] = {"INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE", "WITH"};
    bool change = rows > 0;
    for (const char *c : changes) change = change || first == c;
    if (change) return std::to_string(rows) + (rows == 1 ? " row changed" : " rows changed");
    if (first == "CREATE" || first == "DROP" || first == "ALTER") {
        static const char *const kinds[] = {"TABLE",    "INDEX",     "VIEW",   "TRIGGER",
                                            "SCHEMA",   "SEQUENCE",  "FUNCTION", "TYPE",
                                            "DATABASE", "EXTENSION", "ROLE",   "PROCEDURE"};
        for (size_t i = 1; i < 5; i++) {
            std::string w = tsh_word(text, rules, i);
            for (const char *k : kinds)
                if (w == k) return first + " " + w;
        }
    }
    return first.empty() ? "done" : first;
}

/* Reports a statement that failed: a variable that is not set by its
 * name, a lock by what holds it, else the library's text. */
static void tsh_report_failure(tsh_shell *shell, int32_t rc) {
    if (rc == TSH_UNSET_VARIABLE && !shell->vars.unset_reads.empty()) {
        tsh_report(shell, rc, "variable :" + shell->vars.unset_reads[0] + " is not set");
    } else if (tsh_is_busy(rc)) {
        tsh_report(shell, rc, tsh_busy_text(shell));
    } else {
        std::string why = tsh_last_error_text();
        tsh_report(shell, rc, why);
        tsh_conns_after_failure(shell, why);
    }
    tsh_failed(shell);
}

/* Runs one statement.  Returns the rows a query printed, 0 for another
 * statement, -1 when it failed. */
static long tsh_run_statement(tsh_shell *shell, const std::string &text) {
    if (const char *command = tsh_txn_end_statement(shell, text))
        return tsh_exec(shell, command) < 0 ? -1 : 0;
    if (!tsh_txn_before(shell, true)) return -1;
    int begin = tsh_txn_begin_statement(shell, text);
    if (begin != 0) return begin < 0 ? -1 : 0;
    tsh_vars_begin_command(&shell->vars);
    shell->statement = text;
    tsh_internal_set(shell, "tarvsh.stmt", TSH_SQL_STMT);
    tsh_internal_set(shell, "tarvsh.sql", text);
    int32_t rc = tsh_exec_internal(shell, "PREPARE :tarvsh.stmt FROM :tarvsh.sql");
    if (rc < 0) {
        tsh_report_call(shell, rc);
        shell->statement.clear();
        tsh_conns_refresh(shell, "");
        return -1;
    }
    shell->statement.clear();
    long ok = 0;
    tsh_internal_set(shell, "tarvsh.stmt", TSH_SQL_STMT);
    rc = tsh_exec_internal(shell, "DECLARE :" TSH_CURSOR_VAR " CURSOR FOR :tarvsh.stmt",
                           TSH_SQL_CURSOR);
    if (rc == HLI_OK) {
        /* OPEN reads the query's parameters (:name) by name through the
         * GET callback: the user's variables, bound as values. */
        rc = tsh_exec_internal(shell, "OPEN :" TSH_CURSOR_VAR, TSH_SQL_CURSOR);
        if (rc < 0) {
            tsh_report_failure(shell, rc);
            ok = -1;
        } else {
            /* A change that returns rows (RETURNING, a data-modifying WITH)
             * ran at OPEN: it is work to commit like any other. */
            tsh_conn *c = tsh_conns_current(shell);
            if (c && tsh_sql_may_write(text, tsh_rules(shell))) c->dirty = true;
            ok = tsh_print_cursor(shell, TSH_SQL_CURSOR, -1, tsh_word(text, tsh_rules(shell), 0));
            tsh_exec_internal(shell, "CLOSE :" TSH_CURSOR_VAR, TSH_SQL_CURSOR);
        }
    } else if (rc == CLI_E_NOT_A_QUERY) {
        tsh_vars_begin_command(&shell->vars);
        tsh_internal_set(shell, "tarvsh.stmt", TSH_SQL_STMT);
        std::string word = tsh_word(text, tsh_rules(shell), 0);
        tsh_ticker *ticker = tsh_ticker_start(shell->progress ? shell->err : NULL,
                                              word.empty() ? "statement" : word);
        rc = tsh_exec_internal(shell, "EXECUTE :tarvsh.stmt");
        tsh_ticker_stop(ticker);
        if (rc < 0) {
            tsh_report_failure(shell, rc);
            ok = -1;
        } else {
            if (rc > 0) tsh_report(shell, rc, tsh_last_error_text());
            tsh_conn *c = tsh_conns_current(shell);
            if (c) c->dirty = true;
            if (!shell->quiet) {
                fprintf(shell->out, "%s\n",
                        tsh_effect(text, tsh_rules(shell), hli_embed_rows_changed()).c_str());
                fflush(shell->out);
            }
        }
    } else {
        tsh_report_call(shell, rc);
        ok = -1;
    }
    tsh_internal_set(shell, "tarvsh.stmt", TSH_SQL_STMT);
    tsh_exec_internal(shell, "DROP STATEMENT :tarvsh.stmt");
    tsh_conns_refresh(shell, "");
    return ok;
}

long tsh_run_sql(tsh_shell *shell, const std::string &text) {
    long rows = 0;
    for (const std::string &statement : tsh_sql_split(text, tsh_rules(shell))) {
        /* \timing: each statement's time, whether it worked or not. */
        double start = tsh_now();
        rows = tsh_run_statement(shell, statement);
        /* Autocommit's COMMIT belongs to the statement's time. */
        tsh_txn_after(shell, rows >= 0);
        if (shell->timing) {
            fprintf(shell->err, "Time: %.3f ms\n", (tsh_now() - start) * 1000.0);
            fflush(shell->err);
        }
        if (rows < 0 || shell->quit || tsh_sigint_seen()) return rows < 0 ? -1 : rows;
    }
    return rows;
}
