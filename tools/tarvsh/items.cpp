/*
 * items.cpp - a command read as the library's scanner reads it: its items
 * (words, quoted strings, host-variable references), the keywords they
 * abbreviate, and whether a line is SQL for the shell to run itself or a
 * command of the language.
 */
#include "lines.h"

#include <string.h>

#include "command/hli_keywords.h"

std::vector<tsh_item> tsh_items(const std::string &s) {
    std::vector<tsh_item> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && tsh_is_space(s[i])) i++;
        if (i >= s.size()) break;
        tsh_item it;
        it.start = i;
        it.quoted = false;
        it.hostvar = false;
        char c = s[i];
        if (c == '\'' || c == '"') {
            it.quoted = true;
            i++;
            while (i < s.size()) {
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        it.text += c;
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                it.text += s[i++];
            }
        } else if (c == ':') {
            it.hostvar = true;
            i++;
            while (i < s.size() && !tsh_is_space(s[i]) && s[i] != ',' && s[i] != ':')
                it.text += s[i++];
            /* An indicator and a comma belong to the reference. */
            while (i < s.size() && !tsh_is_space(s[i])) i++;
        } else {
            while (i < s.size() && !tsh_is_space(s[i])) it.text += s[i++];
        }
        it.end = i;
        out.push_back(it);
    }
    return out;
}

int tsh_keyword(const std::string &word) { return hli_keyword_lookup(word.data(), word.size()); }

/* The keyword of item i, or HLI_KW_NONE (quoted items and references are
 * never keywords). */
static int tsh_item_keyword(const std::vector<tsh_item> &items, size_t i) {
    if (i >= items.size() || items[i].quoted || items[i].hostvar) return HLI_KW_NONE;
    return tsh_keyword(items[i].text);
}

int tsh_item_is(const std::vector<tsh_item> &items, size_t i, int keyword) {
    if (i >= items.size() || items[i].quoted || items[i].hostvar) return 0;
    return hli_keyword_matches(items[i].text.data(), items[i].text.size(), keyword);
}

/* 1 when the words after ROLLBACK are [WORK | TRANSACTION] TO ...: SQL
 * that rolls back to a savepoint. */
static int tsh_rollback_names_savepoint(const std::vector<tsh_item> &items) {
    size_t i = 1;
    auto word = [&](size_t k) {
        std::string w = k < items.size() && !items[k].quoted && !items[k].hostvar ? items[k].text
                                                                                 : "";
        for (char &c : w)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        return w;
    };
    if (word(i) == "WORK" || word(i) == "TRANSACTION") i++;
    return word(i) == "TO";
}

int tsh_line_is_sql(const std::string &line) {
    if (tsh_line_is_blank(line) || tsh_line_is_shell_command(line)) return 0;
    std::vector<tsh_item> items = tsh_items(tsh_strip_semicolon(line));
    if (items.empty()) return 0;
    switch (tsh_item_keyword(items, 0)) {
    case HLI_KW_CLIP:
    case HLI_KW_CLOSE:
    case HLI_KW_COMMIT:
    case HLI_KW_EXECUTE:
    case HLI_KW_FETCH:
    case HLI_KW_OPEN:
        return 0;
    case HLI_KW_ROLLBACK:
        /* ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] s undoes only what
         * came after the savepoint: the library's ROLLBACK reads no further
         * than its first word and would undo the whole transaction. */
        return tsh_rollback_names_savepoint(items);
    case HLI_KW_SET:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_CONNECTION);
    case HLI_KW_START:
    case HLI_KW_STOP:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_USING) &&
               !tsh_item_is(items, 1, HLI_KW_DATABASE);
    case HLI_KW_DROP:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_STATEMENT);
    case HLI_KW_PREPARE:
        return items.size() > 2 && !tsh_item_is(items, 2, HLI_KW_FROM);
    case HLI_KW_DECLARE:
        return items.size() > 1 &&
               !(items.size() == 5 && tsh_item_is(items, 2, HLI_KW_CURSOR) &&
                 tsh_item_is(items, 3, HLI_KW_FOR));
    default:
        return 1;
    }
}
