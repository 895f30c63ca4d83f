/*
 * ends.cpp - where SQL statements end, as the lexical rules of the
 * connection read them (the scan of split.h): whether a text is complete,
 * and its statements.
 */
#include "lines.h"

int tsh_sql_is_complete(const std::string &text, uint32_t rules) {
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_sql_scan_finish(&scan, text);
    return tsh_sql_scan_complete(&scan, text);
}

std::vector<std::string> tsh_sql_split(const std::string &text, uint32_t rules) {
    bool open = false;
    std::vector<tsh_piece> pieces = tsh_sql_pieces(text, rules, &open);
    std::vector<std::string> out;
    for (size_t k = 0; k < pieces.size(); k++) {
        const tsh_piece &p = pieces[k];
        if (!p.content) continue; /* blanks and comments are no statement */
        size_t from = p.start, to = p.end - (p.ended ? 1 : 0);
        while (from < to && tsh_is_space(text[from])) from++;
        /* A text that ends inside a quote keeps its last bytes: they are
         * the quote's. */
        bool last_open = open && k + 1 == pieces.size();
        while (!last_open && to > from && tsh_is_space(text[to - 1])) to--;
        out.push_back(text.substr(from, to - from));
    }
    return out;
}
