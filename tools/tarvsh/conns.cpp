/*
 * conns.cpp - what the shell knows of the session's connections: their
 * names and which one is current (asked of the library after every
 * command, hli_embed.h), the database text each was made with (read from
 * the connect command, for \conninfo and \d), and whether each may hold
 * uncommitted work (set by EXECUTE, plain SQL that is no query, and a
 * change that returns rows, as plain SQL or at the OPEN of a cursor over
 * it; cleared by COMMIT and ROLLBACK), so that leaving can say so.
 */
#include <string.h>

#include "api/hli_embed.h"
#include "command/hli_keywords.h"
#include "lines.h"
#include "shell.h"
#include "split.h"
#include "tarvcalt.h"

struct tsh_seen_conn {
    std::string name;
    bool current;
};

static void tsh_collect(void *context, const char *name, int is_current) {
    std::vector<tsh_seen_conn> *seen = (std::vector<tsh_seen_conn> *)context;
    seen->push_back(tsh_seen_conn{name ? name : "", is_current != 0});
}

void tsh_conns_refresh(tsh_shell *shell, const std::string &database) {
    std::vector<tsh_seen_conn> seen;
    hli_embed_connections(tsh_collect, &seen);
    std::vector<tsh_conn> next;
    std::vector<bool> kept(shell->conns.size(), false);
    shell->current = -1;
    for (const tsh_seen_conn &s : seen) {
        tsh_conn c{s.name, database, false, {}, {}, false, false, {}, -1};
        for (size_t i = 0; i < shell->conns.size(); i++) {
            if (!kept[i] && shell->conns[i].name == s.name) {
                c = shell->conns[i];
                kept[i] = true;
                break;
            }
        }
        if (s.current) shell->current = (int)next.size();
        next.push_back(c);
    }
    for (size_t i = 0; i < shell->conns.size(); i++) {
        if (kept[i] || !shell->conns[i].dirty) continue;
        const std::string &n = shell->conns[i].name;
        tsh_message(shell, "connection %s was stopped with uncommitted work: it is rolled back",
                    n.empty() ? "(without a name)" : n.c_str());
    }
    shell->conns = next;
}

tsh_conn *tsh_conns_current(tsh_shell *shell) {
    if (shell->current < 0 || (size_t)shell->current >= shell->conns.size()) return NULL;
    return &shell->conns[(size_t)shell->current];
}

std::string tsh_prompt(tsh_shell *shell) {
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) return "tarv> ";
    /* '*' a transaction of the user's is open or work is uncommitted, '!'
     * the database rolled the user's transaction back. */
    const char *state = c->txn_failed                    ? "!"
                        : c->in_transaction || c->dirty ? "*"
                                                        : "";
    return "tarv:" + c->name + state + "> ";
}

/* The value of an item as the library will read it: a host variable's
 * value, a quoted string's text, a word as written. */
static std::string tsh_item_value(tsh_shell *shell, const tsh_item &it) {
    if (!it.hostvar) return it.text;
    const tsh_var *v = tsh_vars_find(&shell->vars, it.text);
    return v && !v->is_null ? *v->value : "";
}

/* A name as the library compares names: the letters A to Z folded. */
static std::string tsh_fold(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

/* The database text of a START USING DATABASE command that connects, or
 * "" when it names none. */
static std::string tsh_connect_database(tsh_shell *shell, const std::vector<tsh_item> &items) {
    if (items.size() < 4) return "";
    if (tsh_item_is(items, 3, HLI_KW_AS) || tsh_item_is(items, 3, HLI_KW_USER)) return "";
    if (!items[3].quoted && !items[3].hostvar && items[3].text.size() == 7) {
        std::string w = items[3].text;
        for (char &c : w)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (w == "connect" && items.size() > 4) return tsh_item_value(shell, items[4]);
    }
    if (tsh_item_is(items, 4, HLI_KW_IDENTIFIED)) return ""; /* that item was the user */
    return tsh_item_value(shell, items[3]);
}

void tsh_conns_after_command(tsh_shell *shell, const std::string &command, int32_t rc) {
    std::vector<tsh_item> items = tsh_items(command);
    int k = items.empty() || items[0].quoted || items[0].hostvar ? (int)HLI_KW_NONE
                                                                  : tsh_keyword(items[0].text);
    std::string database;
    if (k == HLI_KW_START && rc >= 0) database = tsh_connect_database(shell, items);
    tsh_conns_refresh(shell, database);
    if (rc < 0) return;
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) return;
    if (k == HLI_KW_COMMIT || k == HLI_KW_ROLLBACK) {
        tsh_txn_ended(c);
    } else if (k == HLI_KW_CLOSE && items.size() > 1) {
        c->open_cursors.erase(tsh_fold(tsh_item_value(shell, items[1])));
    } else if (k == HLI_KW_PREPARE && items.size() > 1) {
        c->statements[tsh_fold(tsh_item_value(shell, items[1]))] = tsh_statement_of(shell, command);
    } else if (k == HLI_KW_DROP && items.size() > 2) {
        c->statements.erase(tsh_fold(tsh_item_value(shell, items[2])));
    } else if (k == HLI_KW_DECLARE && items.size() > 4) {
        c->cursors[tsh_fold(tsh_item_value(shell, items[1]))] =
            tsh_fold(tsh_item_value(shell, items[4]));
    } else if (k == HLI_KW_OPEN && items.size() > 1) {
        c->open_cursors.insert(tsh_fold(tsh_item_value(shell, items[1])));
        auto cursor = c->cursors.find(tsh_fold(tsh_item_value(shell, items[1])));
        auto statement = cursor == c->cursors.end() ? c->statements.end()
                                                    : c->statements.find(cursor->second);
        if (statement != c->statements.end() &&
            tsh_sql_may_write(statement->second, tsh_rules(shell)))
            c->dirty = true;
    } else if (k == HLI_KW_EXECUTE) {
        /* Any EXECUTE may have written; EXECUTE IMMEDIATE of a query that
         * changed nothing has not. */
        bool immediate = tsh_item_is(items, 1, HLI_KW_IMMEDIATE);
        std::string text = immediate ? tsh_statement_of(shell, command) : "";
        std::vector<tsh_item> words = tsh_items(text);
        std::string first = words.empty() ? "" : words[0].text;
        for (char &ch : first)
            if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
        bool reads = immediate && (first == "SELECT" || first == "VALUES" || first == "EXPLAIN");
        if (!reads || hli_embed_rows_changed() > 0) c->dirty = true;
    }
}

void tsh_conns_after_failure(tsh_shell *shell, const std::string &message) {
    tsh_conn *c = tsh_conns_current(shell);
    if (c && message.find("rolled back the whole transaction") != std::string::npos) {
        /* Inside the user's transaction the rest of it must not run as if
         * the first part were there: it is failed until ROLLBACK. */
        if (c->in_transaction) c->txn_failed = true;
        c->open_cursors.clear();
        c->dirty = false;
    }
}

int32_t tsh_switch_to(tsh_shell *shell, const std::string &name) {
    int32_t rc;
    if (name.empty()) {
        rc = tsh_exec_internal(shell, "SET CONNECTION");
    } else {
        tsh_internal_set(shell, "tarvsh.con", name);
        rc = tsh_exec_internal(shell, "SET CONNECTION :tarvsh.con");
    }
    tsh_conns_refresh(shell, "");
    return rc;
}

uint32_t tsh_rules(tsh_shell *) {
    int32_t rules = hli_embed_lexical_rules();
    return rules > 0 ? (uint32_t)rules : 0;
}

std::string tsh_connection_name(const std::string &database) {
    std::string base = database;
    size_t scheme = base.find("://");
    if (scheme != std::string::npos) {
        base = base.substr(scheme + 3);
        size_t slash = base.find('/');
        base = slash == std::string::npos ? "" : base.substr(slash + 1);
        base = base.substr(0, base.find('?'));
    } else {
        if (base.compare(0, 7, "sqlite:") == 0) base = base.substr(7);
        size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos) base = base.substr(slash + 1);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    }
    std::string name;
    for (char c : base)
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_') &&
            name.size() < 30)
            name += c;
    return name.empty() ? "db" : name;
}

std::string tsh_database_engine(const std::string &database) {
    std::string lower = database;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    /* A parameter text: its ENG key. */
    size_t eng = lower.find("eng=");
    if (eng != std::string::npos && (eng == 0 || lower[eng - 1] == ';')) {
        size_t end = lower.find(';', eng);
        std::string e = lower.substr(eng + 4, end == std::string::npos ? end : end - eng - 4);
        if (e == "postgres") e = "postgresql";
        return e.empty() ? "sqlite" : e;
    }
    size_t colon = lower.find(':');
    if (colon != std::string::npos && colon > 1) {
        std::string e = lower.substr(0, colon);
        if (e == "postgres") e = "postgresql";
        if (e == "sqlite" || e == "postgresql" || e == "odbc") return e;
    }
    return "sqlite";
}

std::string tsh_database_shown(const std::string &database) {
    std::string engine = tsh_database_engine(database);
    std::string where = database;
    size_t dbf = where.find("DBF=");
    if (dbf == std::string::npos) dbf = where.find("dbf=");
    if (dbf != std::string::npos) {
        size_t end = where.find(';', dbf);
        where = where.substr(dbf + 4, end == std::string::npos ? end : end - dbf - 4);
    } else {
        size_t colon = where.find(':');
        if (colon != std::string::npos && colon > 1 && tsh_database_engine(where) != "sqlite")
            where = where.substr(colon + 1);
        else if (where.compare(0, 7, "sqlite:") == 0)
            where = where.substr(7);
    }
    if (engine == "postgresql") {
        /* //user:password@host:port/db?...: the server and the database. */
        std::string rest = where.compare(0, 2, "//") == 0 ? where.substr(2) : where;
        size_t slash = rest.find('/');
        std::string host = rest.substr(0, slash);
        size_t at = host.rfind('@');
        if (at != std::string::npos) host = host.substr(at + 1);
        std::string db = slash == std::string::npos ? "" : rest.substr(slash + 1);
        db = db.substr(0, db.find('?'));
        return "engine postgresql, server " + (host.empty() ? "(default)" : host) +
               ", database " + (db.empty() ? "(default)" : db);
    }
    return "engine " + engine + ", " + (engine == "sqlite" ? "file " : "database ") +
           tsh_mask_secrets(where);
}
