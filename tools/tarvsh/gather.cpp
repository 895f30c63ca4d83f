/*
 * gather.cpp - lines gathered into commands: a command of the language
 * continued over lines that end in a backslash, SQL up to the ';' that
 * ends it, a shell command alone; the one joiner of lines that scripts
 * and the terminal share.
 */
#include "lines.h"

/* 1 when text, read to its end, stops inside a quote or a comment that is
 * not closed. */
static int tsh_sql_open_at_end(const std::string &text, uint32_t rules) {
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_sql_scan_finish(&scan, text);
    return tsh_sql_scan_open(&scan);
}

void tsh_gather_begin(tsh_gather *g) {
    g->pending.clear();
    g->sql = false;
    g->first_line = 0;
    tsh_sql_scan_begin(&g->scan, 0);
}

void tsh_gather_line(tsh_gather *g, const std::string &line, size_t line_no, uint32_t rules,
                     std::vector<tsh_ready> *ready) {
    std::string trimmed = tsh_trim_right(line);
    if (g->sql) {
        if (tsh_sql_scan_open(&g->scan) || !tsh_line_is_shell_command(trimmed)) {
            g->pending += line;
            tsh_sql_scan_more(&g->scan, g->pending);
            if (tsh_sql_scan_complete(&g->scan, g->pending)) {
                ready->push_back(tsh_ready{g->pending, g->first_line});
                tsh_gather_begin(g);
            }
            return;
        }
        /* A shell command ends the statement that waits for its ';': the
         * statement runs first. */
        ready->push_back(tsh_ready{g->pending, g->first_line});
        tsh_gather_begin(g);
    }
    if (g->pending.empty()) {
        if (tsh_line_is_blank(trimmed)) return;
        g->first_line = line_no;
        if (tsh_line_is_shell_command(trimmed) || tsh_is_help_word(trimmed)) {
            ready->push_back(tsh_ready{tsh_trim_left(trimmed), line_no});
            return;
        }
    }
    std::string head;
    if (tsh_line_continues(trimmed, &head) && !tsh_sql_open_at_end(g->pending + head, rules)) {
        g->pending += head + "\n";
        return;
    }
    std::string command = g->pending + line;
    if (tsh_line_is_sql(command)) {
        tsh_sql_scan_begin(&g->scan, rules);
        tsh_sql_scan_more(&g->scan, command);
        if (!tsh_sql_scan_complete(&g->scan, command)) {
            g->pending = command;
            g->sql = true;
            return;
        }
        ready->push_back(tsh_ready{command, g->first_line});
    } else {
        ready->push_back(tsh_ready{tsh_trim_right(command), g->first_line});
    }
    tsh_gather_begin(g);
}


int tsh_gather_end(tsh_gather *g, tsh_ready *out) {
    if (g->pending.empty()) return 0;
    out->command = g->sql ? g->pending : tsh_trim_right(g->pending);
    out->line = g->first_line;
    tsh_gather_begin(g);
    return 1;
}
