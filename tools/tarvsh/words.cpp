/*
 * words.cpp - the words of a shell command: split at blanks, a word in
 * single quotes with '' for a quote inside.
 */
#include "lines.h"

int tsh_split_words(const std::string &text, std::vector<std::string> *words) {
    std::vector<std::string> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && tsh_is_space(text[i])) i++;
        if (i >= n) break;
        std::string word;
        while (i < n && !tsh_is_space(text[i])) {
            if (text[i] != '\'') {
                word += text[i++];
                continue;
            }
            i++; /* opening quote */
            for (;;) {
                if (i >= n) return 0;
                if (text[i] == '\'') {
                    if (i + 1 < n && text[i + 1] == '\'') {
                        word += '\'';
                        i += 2;
                        continue;
                    }
                    i++; /* closing quote */
                    break;
                }
                word += text[i++];
            }
        }
        out.push_back(word);
    }
    *words = out;
    return 1;
}
