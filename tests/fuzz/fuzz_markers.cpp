/*
 * fuzz_markers.cpp - the fuzz target "markers": the marker rewrite
 * (client/markers.cpp) and the lexer under it (base/lex.cpp), on
 * arbitrary texts, compiled in with the client library's allocation
 * layer.
 *
 * An input is three bytes of settings and then the text (a NUL in it is
 * read as a blank):
 *   byte 0  a set of lexical rules (CLI_LEX_ flags, any of the 8 bits)
 *   byte 1  n > 0: one more rewrite with its n-th allocation failing
 *   byte 2  bit 0: the text read as a client encoding of two-byte
 *           characters whose second byte may be ASCII (Shift JIS alike:
 *           a byte from 0x81 takes the next one with it), those bytes
 *           0xFF in what the lexer reads (cli_markers_rewrite_read)
 *
 * The text is rewritten in both forms under the input's rules and under
 * every engine's (PostgreSQL's with and without standard strings,
 * MySQL's, the standard's, SQLite's through ODBC and SQLite's own).  What must hold:
 *   - the rewrite answers 0, or CLI_E_BAD_MARKER with the place of a
 *     marker out of range (and nothing to free), or CLI_E_NO_MEMORY only
 *     when an allocation was made to fail;
 *   - the rewritten text is the text as written, piece by piece, between
 *     the markers: each byte outside a marker maps back to the same byte
 *     of the source, and the map's end is the source's end;
 *   - each marker stands for a ?, ?NNN, $NNN or :name of the source,
 *     its parameter below the count, the count the highest one used;
 *     ?NNN and $NNN are parameter NNN, a :name has its name; it is
 *     written "?" in the ? form and "$n" (a blank on either side at
 *     most) in the $ form;
 *   - read again by the same rules, the rewritten text has each marker
 *     as a token of its own, none inside a quoted part or comment, and
 *     no ? outside them that is not a marker;
 *   - the lexer's tokens tile the text, and its statements do too, each
 *     ending on a token's end;
 *   - nothing of the layer stays allocated.
 * A broken rule aborts, which the fuzzer reports as a crash.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli_alloc.h"
#include "cli_lex.h"
#include "cli_markers.h"
#include "tarvclnt.h"

namespace {

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "fuzz_markers: broken rule at %s:%d: %s\n", __FILE__,       \
                    __LINE__, #cond);                                                   \
            abort();                                                                    \
        }                                                                               \
    } while (0)

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* The tokens of text, read from its start. */
std::vector<hli_token> tokens_of(const char *text, unsigned lex) {
    std::vector<hli_token> out;
    size_t n = strlen(text);
    hli_lex lx;
    hli_lex_begin(&lx, lex, 0);
    for (;;) {
        hli_token t = hli_lex_next(&lx, text, n, 0);
        if (t.kind == HLI_TOKEN_END) return out;
        out.push_back(t);
    }
}

/* The tokens of text tile it: each starts where the last ended, none is
 * empty, and the end comes at the end of the text. */
void check_tokens(const char *text, unsigned lex) {
    size_t n = strlen(text), at = 0;
    for (const hli_token &t : tokens_of(text, lex)) {
        CHECK(t.at == at);
        CHECK(t.kind != HLI_TOKEN_MORE);
        CHECK(t.end > t.at && t.end <= n);
        at = t.end;
    }
    CHECK(at == n);
}

/* Statements tile the text, each ending after a ';' token or at the end. */
void check_statements(const char *text, unsigned lex) {
    size_t n = strlen(text), at = 0;
    while (at < n) {
        size_t end = 0;
        cli_statement_kind kind = cli_lex_statement(text, at, lex, &end);
        CHECK(end > at && end <= n);
        CHECK(kind >= CLI_STATEMENT_EMPTY && kind <= CLI_STATEMENT_OTHER);
        CHECK(end == n || text[end - 1] == ';');
        at = end;
    }
}

/* What the source marker at [at, at + length) stands for: its number
 * (?NNN, $NNN), or 0 for ? and :name. */
long written_number(const char *source, size_t at, size_t length) {
    if (length < 2 || !is_digit(source[at + 1])) return 0;
    long n = 0;
    for (size_t i = at + 1; i < at + length; i++) {
        CHECK(is_digit(source[i]));
        n = n * 10 + (source[i] - '0');
        CHECK(n <= CLI_MARKERS_MAX);
    }
    return n;
}

void check_marked(const char *source, const char *read, cli_marker_form form, unsigned lex,
                  const cli_marked &m) {
    size_t n = strlen(source);
    CHECK(m.text && strlen(m.text) == m.length);
    CHECK(m.nparams >= 0 && m.nparams <= CLI_MARKERS_MAX);
    CHECK(m.nmarkers >= 0 && (m.nmarkers == 0 || m.markers));
    CHECK(m.nparams == 0 || m.names);
    int32_t highest = 0;
    size_t src = 0, out = 0; /* ends of the last piece */
    for (int32_t k = 0; k < m.nmarkers; k++) {
        const cli_marker &mk = m.markers[k];
        CHECK(mk.param >= 0 && mk.param < m.nparams);
        if (mk.param + 1 > highest) highest = mk.param + 1;
        /* The piece before it is the source's. */
        CHECK(mk.source_at >= src && mk.text_at >= out);
        CHECK(mk.source_at - src == mk.text_at - out);
        CHECK(memcmp(source + src, m.text + out, mk.source_at - src) == 0);
        CHECK(mk.source_length >= 1 && mk.source_at + mk.source_length <= n);
        CHECK(mk.text_length >= 1 && mk.text_at + mk.text_length <= m.length);
        /* What it stands for. */
        char c = source[mk.source_at];
        long number = written_number(source, mk.source_at, mk.source_length);
        if (c == '?') {
            if (number) CHECK(mk.param + 1 == number);
            if (!number) CHECK(mk.source_length == 1);
        } else if (c == '$') {
            CHECK((lex & CLI_LEX_DOLLAR_QUOTES) && number && mk.param + 1 == number);
        } else {
            CHECK(c == ':' && mk.source_length >= 2);
            const char *name = m.names[mk.param];
            CHECK(strlen(name) == mk.source_length - 1);
            CHECK(memcmp(name, source + mk.source_at + 1, mk.source_length - 1) == 0);
        }
        /* How it is written. */
        std::string text(m.text + mk.text_at, mk.text_length);
        if (form == CLI_MARKERS_QUESTION) {
            CHECK(text == "?");
        } else {
            std::string core = "$" + std::to_string(mk.param + 1);
            CHECK(text == core || text == " " + core || text == core + " " ||
                  text == " " + core + " ");
        }
        /* Bytes inside it map back to its start. */
        for (size_t i = mk.text_at; i < mk.text_at + mk.text_length; i++)
            CHECK(cli_markers_source_offset(&m, i) == mk.source_at);
        src = mk.source_at + mk.source_length;
        out = mk.text_at + mk.text_length;
    }
    CHECK(m.nparams == highest);
    CHECK(n - src == m.length - out);
    CHECK(memcmp(source + src, m.text + out, n - src) == 0);
    CHECK(cli_markers_source_offset(&m, m.length) == n);
    for (int32_t i = 0; i < m.nparams; i++) CHECK(m.names[i]);

    /* Read again: the rewritten text as the target reads it (the bytes of
     * the source's read, the markers as written). */
    std::string again(m.text, m.length);
    std::vector<char> in_marker(m.length + 1, 0);
    for (int32_t k = 0; k < m.nmarkers; k++)
        for (size_t i = m.markers[k].text_at; i < m.markers[k].text_at + m.markers[k].text_length;
             i++)
            in_marker[i] = 1;
    for (size_t i = 0; i < m.length; i++)
        if (!in_marker[i]) again[i] = read[cli_markers_source_offset(&m, i)];
    check_tokens(again.c_str(), lex);
    /* Each marker is a token of its own: $n a parameter (a word where
     * the rules read no dollar quotes), ? a symbol. */
    std::vector<hli_token> tokens = tokens_of(again.c_str(), lex);
    std::vector<int> token_at(m.length + 1, -1); /* the token that starts at a byte */
    for (size_t k = 0; k < tokens.size(); k++) token_at[tokens[k].at] = (int)k;
    for (int32_t k = 0; k < m.nmarkers; k++) {
        const cli_marker &mk = m.markers[k];
        size_t at = mk.text_at + (m.text[mk.text_at] == ' ' ? 1 : 0);
        size_t core = form == CLI_MARKERS_QUESTION ? 1 : std::to_string(mk.param + 1).size() + 1;
        CHECK(token_at[at] >= 0);
        const hli_token &t = tokens[(size_t)token_at[at]];
        CHECK(t.end == at + core);
        CHECK(t.kind == (form == CLI_MARKERS_QUESTION      ? HLI_TOKEN_SYMBOL
                         : (lex & CLI_LEX_DOLLAR_QUOTES) ? HLI_TOKEN_PARAM
                                                         : HLI_TOKEN_WORD));
    }
    for (const hli_token &t : tokens) {
        bool quoted = t.kind == HLI_TOKEN_STRING || t.kind == HLI_TOKEN_NAME ||
                      t.kind == HLI_TOKEN_COMMENT;
        for (size_t i = t.at; i < t.end; i++) {
            if (quoted) CHECK(!in_marker[i]);
            if (!quoted && again[i] == '?') CHECK(form == CLI_MARKERS_QUESTION && in_marker[i]);
        }
    }
}

/* One rewrite; with fail_at > 0 its fail_at-th allocation fails. */
void rewrite_once(const char *source, const char *read, cli_marker_form form, unsigned lex,
                  long fail_at) {
    cli_mem_fail_at(fail_at);
    cli_marked m;
    int32_t rc = cli_markers_rewrite_read(source, read, form, lex, &m);
    bool failed = cli_mem_failed();
    cli_mem_fail_at(0);
    if (rc == 0) {
        CHECK(!failed);
        check_marked(source, read, form, lex, m);
        cli_markers_free(&m);
    } else if (rc == CLI_E_BAD_MARKER) {
        CHECK(m.text == NULL && m.markers == NULL && m.names == NULL);
        CHECK(m.bad_at < strlen(source));
        CHECK(strchr("?$:", source[m.bad_at]));
    } else {
        CHECK(rc == CLI_E_NO_MEMORY && failed);
        CHECK(m.text == NULL && m.markers == NULL && m.names == NULL);
    }
    CHECK(cli_mem_live() == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    unsigned own = data[0];
    long fail_at = data[1];
    bool two_byte = (data[2] & 1) != 0;
    std::string source((const char *)data + 3, size - 3);
    for (char &c : source)
        if (c == '\0') c = ' ';
    std::string read = source;
    if (two_byte)
        for (size_t i = 0; i + 1 < read.size(); i++)
            if ((unsigned char)read[i] >= 0x81) {
                if ((unsigned char)read[i + 1] < 0x80) read[i + 1] = (char)0xFF;
                i++;
            }
    const unsigned rules[] = {own,
                              CLI_LEX_POSTGRES,
                              CLI_LEX_POSTGRES | CLI_LEX_BACKSLASH,
                              CLI_LEX_MYSQL,
                              CLI_LEX_STANDARD,
                              CLI_LEX_STANDARD | CLI_LEX_BACKTICKS,
                              CLI_LEX_SQLITE};
    for (unsigned lex : rules) {
        check_tokens(read.c_str(), lex);
        check_statements(read.c_str(), lex);
        for (cli_marker_form form : {CLI_MARKERS_DOLLAR, CLI_MARKERS_QUESTION})
            rewrite_once(source.c_str(), read.c_str(), form, lex, 0);
    }
    if (fail_at > 0) {
        rewrite_once(source.c_str(), read.c_str(), CLI_MARKERS_DOLLAR, own, fail_at);
        rewrite_once(source.c_str(), read.c_str(), CLI_MARKERS_QUESTION, own, fail_at);
    }
    return 0;
}
