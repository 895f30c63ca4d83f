/*
 * leave.cpp - the end of a run: every connection the session holds is
 * stopped, so that SQLite files are checkpointed and closed (no -wal or
 * -shm file stays behind) and PostgreSQL sessions end cleanly.  Work that
 * was never committed is rolled back by the stop; the shell says so before
 * it happens, and on a terminal asks first (not after SIGHUP or SIGTERM:
 * nobody is there to answer).
 */
#include <signal.h>

#include "shell.h"
#include "sigint.h"
#include "tarvcalt.h"

static std::string tsh_conn_label(const tsh_conn &c) {
    return c.name.empty() ? "(the one without a name)" : c.name;
}

/* Commits the work of one connection; 1 when it is committed. */
static int tsh_commit_on(tsh_shell *shell, tsh_conn *c) {
    std::string name = c->name;
    int32_t rc = tsh_switch_to(shell, name);
    if (rc >= 0) rc = tsh_exec_internal(shell, "COMMIT");
    if (rc < 0) {
        tsh_report_call(shell, rc);
        return 0;
    }
    for (tsh_conn &k : shell->conns)
        if (k.name == name) k.dirty = false;
    return 1;
}

int tsh_leave(tsh_shell *shell, std::string (*ask)(tsh_shell *, const std::string &)) {
    /* SIGHUP, SIGTERM: said once, before what is rolled back is named. */
    static bool said_signal = false;
    if (tsh_terminated() && !said_signal) {
        said_signal = true;
        std::string saved = shell->where;
        shell->where.clear();
        tsh_message(shell, "%s: leaving; uncommitted work is rolled back",
                    tsh_terminated() == SIGHUP ? "SIGHUP" : "SIGTERM");
        shell->where = saved;
        shell->failed = true;
    }
    if (!shell->used_library) return 1;
    tsh_conns_refresh(shell, "");
    std::string saved_where = shell->where;
    shell->where.clear();

    /* Commands given on the command line with its database: committed
     * when all of them worked, as one-shot use expects. */
    if (shell->commit_own && shell->have_own) {
        for (tsh_conn &c : shell->conns) {
            if (c.name != shell->own_name || !c.dirty) continue;
            if (!shell->failed) {
                tsh_commit_on(shell, &c);
            } else {
                tsh_message(shell, "a command failed: the work on connection %s is rolled back",
                            tsh_conn_label(c).c_str());
                c.dirty = false;
            }
            break;
        }
    }

    for (size_t i = 0; i < shell->conns.size(); i++) {
        tsh_conn &c = shell->conns[i];
        if (!c.dirty) continue;
        std::string label = tsh_conn_label(c);
        if (!ask) {
            /* Work lost at the end of a script: the run did not do what it
             * said, so the exit status says so. */
            tsh_message(shell, "connection %s holds uncommitted work: rolling it back",
                        label.c_str());
            c.dirty = false;
            shell->failed = true;
            continue;
        }
        for (;;) {
            std::string answer =
                ask(shell, "connection " + label +
                               " holds uncommitted work: commit, roll back or stay? [c/r/s] ");
            char a = answer.empty() ? 'r' : answer[0];
            if (a == 'c' || a == 'C') {
                if (!tsh_commit_on(shell, &shell->conns[i])) {
                    shell->where = saved_where;
                    return 0; /* it could not be committed: the user decides again */
                }
                break;
            }
            if (a == 'r' || a == 'R') {
                if (answer.empty()) fputc('\n', shell->out);
                tsh_message(shell, "rolling back the work of connection %s", label.c_str());
                shell->conns[i].dirty = false;
                break;
            }
            if (a == 's' || a == 'S') {
                shell->where = saved_where;
                return 0;
            }
        }
    }
    int32_t rc = tsh_exec_internal(shell, "STOP USING DATABASE ALL");
    if (rc < 0 && rc != HLI_NOT_CONNECTED) tsh_report_call(shell, rc);
    tsh_conns_refresh(shell, "");
    shell->where = saved_where;
    return 1;
}
