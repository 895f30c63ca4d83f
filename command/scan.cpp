/*
 * scan.cpp - the command scanner.
 *
 * Reads a command text in place.  The whole state is the session's token
 * start (a pointer into the caller's text, NULL between commands) and
 * token length; nothing is copied until an operation hands a piece of
 * text to its caller.  A token is the longest run of characters without
 * white space (tab, LF, VT, FF, CR, space) and without NUL; punctuation
 * does not end it.  Operations that read more than one token (quoted
 * strings, host-variable references, the rest) work on the characters
 * and then move the scanner to where they stopped.
 */
#include "hli_scan.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include "../api/hli_names.h"
#include "../base/copy.h"
#include "hli_hostvar.h"

/* Character classes, one table lookup a character: white space (the six
 * characters tab, LF, VT, FF, CR and space), the end of a token (white
 * space or NUL), the end of a host variable's name or indicator (the end
 * of a token, ',' or ':'), and the decimal digits. */
enum { CLASS_SPACE = 1, CLASS_TOKEN_END = 2, CLASS_NAME_END = 4, CLASS_DIGIT = 8 };

struct char_classes {
    unsigned char of[256];
};

static constexpr char_classes make_classes() {
    char_classes t{};
    for (int c = '\t'; c <= '\r'; c++) t.of[c] = CLASS_SPACE | CLASS_TOKEN_END | CLASS_NAME_END;
    t.of[(unsigned char)' '] = CLASS_SPACE | CLASS_TOKEN_END | CLASS_NAME_END;
    t.of[0] = CLASS_TOKEN_END | CLASS_NAME_END;
    t.of[(unsigned char)','] = CLASS_NAME_END;
    t.of[(unsigned char)':'] = CLASS_NAME_END;
    for (int c = '0'; c <= '9'; c++) t.of[c] = CLASS_DIGIT;
    return t;
}

static constexpr char_classes classes = make_classes();

static int has_class(char c, int cls) { return classes.of[(unsigned char)c] & cls; }

static int is_space(char c) { return has_class(c, CLASS_SPACE); }

static int is_digit(char c) { return has_class(c, CLASS_DIGIT); }

/* Ends the name or indicator of a host-variable reference. */
static int ends_name(char c) { return has_class(c, CLASS_NAME_END); }

static const char *skip_space(const char *p) {
    while (is_space(*p)) p++;
    return p;
}

/* Copies the n characters of a token or name (mostly a few) and a NUL. */
static void copy_name(char *to, const char *from, size_t n) {
    hli_copy_bytes(to, from, n);
    to[n] = '\0';
}


/* Token start := the first character at or after position that is not
 * white space (possibly the NUL); token length := its run up to the next
 * white space or NUL. */
void hli_scan_begin(hli_session *session, const char *position) {
    assert(session && position);
    const char *p = skip_space(position);
    const char *end = p;
    while (!has_class(*end, CLASS_TOKEN_END)) end++;
    assert(end - p <= INT32_MAX);
    session->token_start = p;
    session->token_length = (int32_t)(end - p);
}

static void move_past_token(hli_session *session) {
    hli_scan_begin(session, session->token_start + session->token_length);
}

/* 1 when the current token abbreviates the keyword (hli_keywords.h). */
static int token_matches(const hli_session *session, int keyword) {
    if (!session->token_start || session->token_length <= 0) return 0;
    return hli_keyword_matches(session->token_start, (unsigned long)session->token_length,
                               keyword);
}

/* The first keyword in table order that the token abbreviates (and moves
 * past it), else HLI_KW_NONE without moving. */
int hli_scan_command(hli_session *session) {
    assert(session);
    if (!session->token_start || session->token_length <= 0) return HLI_KW_NONE;
    int k = hli_keyword_lookup(session->token_start, (unsigned long)session->token_length);
    if (k != HLI_KW_NONE) move_past_token(session);
    return k;
}

int hli_scan_keyword(hli_session *session, int keyword) {
    assert(session);
    if (!token_matches(session, keyword)) return 0;
    move_past_token(session);
    return 1;
}

/* The token as it stands into buffer (maximum + 1 bytes), if it has 1 to
 * maximum characters. */
int hli_scan_word(hli_session *session, char *buffer, int32_t maximum) {
    assert(session && buffer);
    int32_t n = session->token_length;
    if (!session->token_start || n < 1 || n > maximum) return 0;
    copy_name(buffer, session->token_start, (size_t)n);
    move_past_token(session);
    return 1;
}

/* Measures the quoted string whose opening quote is at p: *stored gets
 * the characters it stands for (a doubled quote counting once), and the
 * result is where reading stops, after the closing quote or at the NUL
 * that ends a string without one. */
static const char *quoted_end(const char *p, int32_t *stored) {
    char quote = *p++;
    int32_t n = 0;
    for (; *p; p++, n++) {
        if (*p != quote) continue;
        if (p[1] != quote) {
            p++; /* past the closing quote */
            break;
        }
        p++; /* a doubled quote stands for itself */
    }
    *stored = n;
    return p;
}

/* A string between ' or " quotes, the quote doubled standing for itself,
 * read across white space and up to the closing quote or the end of the
 * command.  A string of more than size - 1 characters is refused whole
 * (0, buffer and scanner untouched): it is never cut, so that a longer
 * text cannot pass for a shorter one. */
int hli_scan_quoted(hli_session *session, char *buffer, int32_t size) {
    assert(session && buffer && size >= 1);
    const char *p = session->token_start;
    if (!p || session->token_length == 0) return 0;
    char quote = *p;
    if (quote != '\'' && quote != '"') return 0;
    int32_t length = 0;
    const char *end = quoted_end(p, &length);
    if (length > size - 1) return 0;
    int32_t stored = 0;
    for (p++; p < end && *p; p++) {
        if (*p == quote) {
            if (p[1] != quote) break; /* the closing quote */
            p++;
        }
        buffer[stored++] = *p;
    }
    assert(stored == length);
    buffer[stored] = '\0';
    hli_scan_begin(session, end);
    return 1;
}

static int32_t rest_length(const hli_session *session) {
    if (!session->token_start) return 0;
    size_t n = strlen(session->token_start);
    return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

/* Everything from the token start to the end, white space included, if it
 * has 1 to maximum characters; the scanner then stands at the end. */
int hli_scan_rest(hli_session *session, char *buffer, int32_t maximum) {
    assert(session && buffer);
    int32_t n = rest_length(session);
    if (n < 1 || n > maximum) return 0;
    memcpy(buffer, session->token_start, (size_t)n);
    buffer[n] = '\0';
    hli_scan_begin(session, session->token_start + n);
    return 1;
}

int32_t hli_scan_rest_length(hli_session *session) {
    assert(session);
    return rest_length(session);
}

/* Length of the run of a name or indicator starting at p. */
static size_t name_run(const char *p) {
    size_t n = 0;
    while (!ends_name(p[n])) n++;
    return n;
}

/* ":" name [ws] [":" indicator [ws]] ["," [ws]].  The name (1 to
 * name_maximum characters) goes to name; the indicator, if any, to
 * indicator (an empty string when there is none or it is empty or too
 * long; read and dropped when indicator is NULL).  A comma at the very end
 * fails: it promises another item.  On failure the scanner does not move,
 * but name and indicator may already have been written. */
int hli_scan_hostvar(hli_session *session, char *name, int32_t name_maximum,
                     char *indicator, int32_t indicator_maximum) {
    assert(session && name);
    const char *p = session->token_start;
    if (!p || session->token_length == 0) return 0;
    if (indicator) indicator[0] = '\0';
    if (*p != ':') return 0;
    p++;
    size_t n = name_run(p);
    if (n < 1 || n > (size_t)name_maximum) return 0;
    copy_name(name, p, n);
    p = skip_space(p + n);
    if (*p == ':') {
        p++;
        size_t m = name_run(p);
        if (indicator && m >= 1 && m <= (size_t)indicator_maximum) {
            copy_name(indicator, p, m);
        }
        p = skip_space(p + m);
    }
    if (*p == ',') {
        p = skip_space(p + 1);
        if (*p == '\0') return 0;
    }
    hli_scan_begin(session, p);
    return 1;
}

/* The number of host-variable references from the token start to the end
 * of the command, when that is a list of them as hli_scan_hostvar reads
 * one after the other: each ":" name [":" indicator], both of 1 to
 * HLI_NAME_MAX characters, a comma between two of them optional but never
 * at the end.  -1 for anything else.  The scanner does not move. */
int32_t hli_scan_reference_count(hli_session *session) {
    assert(session);
    const char *p = session->token_start;
    if (!p || !*p) return 0;
    int32_t count = 0;
    for (;;) {
        if (*p != ':') return -1;
        size_t n = name_run(p + 1);
        if (n < 1 || n > HLI_NAME_MAX) return -1;
        p = skip_space(p + 1 + n);
        if (*p == ':') {
            size_t m = name_run(p + 1);
            if (m < 1 || m > HLI_NAME_MAX) return -1;
            p = skip_space(p + 1 + m);
        }
        count++;
        if (*p == ',') {
            p = skip_space(p + 1);
            if (!*p) return -1; /* a comma promises another reference */
        } else if (!*p) {
            return count;
        }
    }
}

/* 1 when the current token could start a host-variable reference (it
 * begins with a colon): the cheap test before hli_scan_hostvar, which
 * without an indicator buffer changes nothing for any other token. */
static int starts_reference(const hli_session *session) {
    return session->token_length > 0 && session->token_start[0] == ':';
}

/* 1 when the current token starts a host-variable reference whose name
 * is longer than any host variable's. */
static int is_overlong_reference(const hli_session *session) {
    const char *p = session->token_start;
    return p && session->token_length > 0 && p[0] == ':' && name_run(p + 1) > HLI_NAME_MAX;
}

/* One item into buffer (maximum + 1 bytes): a host variable's value (at
 * most maximum characters, else the read's code), a quoted string (at
 * most maximum characters, a longer one is no item) or a plain word (1 to
 * maximum).  The variable's name has
 * at most HLI_NAME_MAX characters whatever the maximum, so the host is
 * never asked for a longer one; a reference with a longer name is no
 * item.  *result is 0 unless a host variable could not be read; then it
 * is that read's negative code.  A failed item leaves the scanner where
 * it was. */
int hli_scan_item(hli_session *session, char *buffer, int32_t maximum, int32_t *result) {
    assert(session && buffer && result && maximum >= 1);
    *result = HLI_OK;
    const char *at = session->token_start;
    int32_t name_maximum = maximum < HLI_NAME_MAX ? maximum : HLI_NAME_MAX;
    if (starts_reference(session) && hli_scan_hostvar(session, buffer, name_maximum, NULL, 0)) {
        const char *value;
        int32_t length;
        int32_t r = hli_hostvar_get_limited(session, buffer, &value, &length, maximum);
        if (r < 0) {
            *result = r;
            hli_scan_begin(session, at);
            return 0;
        }
        assert(length <= maximum);
        memmove(buffer, value, (size_t)length);
        buffer[length] = '\0';
        return 1;
    }
    if (is_overlong_reference(session)) return 0;
    if (at && (at[0] == '\'' || at[0] == '"')) return hli_scan_quoted(session, buffer, maximum + 1);
    return hli_scan_word(session, buffer, maximum);
}

/* Converts text[0..length) into *value; 0 when it is no integer of 32
 * bits (then *value is left alone). */
static int convert_integer(const char *text, int32_t length, int32_t *value) {
    if (length < 1 || length > 15) return 0;
    if (text[0] != '+' && text[0] != '-' && !is_digit(text[0])) return 0;
    int64_t v = 0;
    for (int32_t i = 0; i < length; i++) {
        if (is_digit(text[i]))
            v = v * 10 + (text[i] - '0');
        else if (i > 0)
            return 0;
    }
    if (text[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    *value = (int32_t)v;
    return 1;
}

/* An integer: 1 to 15 characters, "+", "-" or a digit first and digits
 * after, taken from a host variable (at most 14 characters) or from the
 * current token, which is consumed even when it is no integer (a host
 * variable that gives none is not).  A lone sign is 0.  A value outside
 * the 32-bit range fails like any text that is no integer. */
int hli_scan_integer(hli_session *session, int32_t *value) {
    assert(session && value);
    const char *at = session->token_start;
    if (!at) return 0;
    char name[HLI_NAME_SIZE];
    if (starts_reference(session) && hli_scan_hostvar(session, name, HLI_NAME_MAX, NULL, 0)) {
        const char *text;
        int32_t length;
        if (hli_hostvar_get_limited(session, name, &text, &length, 14) == HLI_OK &&
            convert_integer(text, length, value))
            return 1;
        hli_scan_begin(session, at);
        return 0;
    }
    int32_t length = session->token_length;
    move_past_token(session);
    return convert_integer(at, length, value);
}

int hli_scan_at_end(hli_session *session) {
    assert(session);
    return !session->token_start || session->token_length == 0;
}
