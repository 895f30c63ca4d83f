/*
 * fuzz_odbc_connstr.cpp - the fuzz target of the ODBC connection-string
 * builder (client/odbc_connstr.h).
 *
 * An input is three texts separated by a byte 0x01: the user, the
 * password and the database text (a connection string); a NUL ends the
 * input.  For every input the builder either refuses or passes on a
 * string that a small reader of the ODBC grammar, written here apart from
 * the library's, reads as the database text's own attributes, unchanged,
 * followed by exactly one UID attribute of exactly the user and one PWD
 * attribute of exactly the password (each only when given).  The string
 * passed on reads the same whether "}}" inside braces is taken for one
 * '}' or a '}' ends the value, as drivers disagree.  And the password
 * never shows in a message: a refusal reads the same when every letter and
 * digit of the password is replaced by another.  A broken rule aborts.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../base/wipe.h"
#include "cli_alloc.h"
#include "cli_diag.h"
#include "odbc_connstr.h"
#include "tarvclnt.h"

namespace {

struct Attr {
    std::string key, value;
    bool has_value;
    bool operator==(const Attr &o) const {
        return key == o.key && value == o.value && has_value == o.has_value;
    }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) a++;
    while (b > a && blank(s[b - 1])) b--;
    return s.substr(a, b - a);
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

/* Reads a connection string the way a driver does: attributes split at
 * ';', key up to '=', a value braced up to its '}' (doubled: "}}" is one
 * '}') or plain up to ';', blanks around keys and plain values dropped.
 * false for a string it cannot read (an open brace). */
bool read(const std::string &s, bool doubled, std::vector<Attr> *out) {
    size_t i = 0, n = s.size();
    for (;;) {
        while (i < n && (s[i] == ';' || blank(s[i]))) i++;
        if (i >= n) return true;
        size_t k = i;
        while (i < n && s[i] != '=' && s[i] != ';') i++;
        Attr a{upper(trim(s.substr(k, i - k))), "", false};
        if (i < n && s[i] == '=') {
            i++;
            a.has_value = true;
            while (i < n && blank(s[i])) i++;
            if (i < n && s[i] == '{') {
                i++;
                for (;;) {
                    if (i >= n) return false;
                    if (s[i] == '}') {
                        if (doubled && i + 1 < n && s[i + 1] == '}') {
                            a.value += '}';
                            i += 2;
                            continue;
                        }
                        i++;
                        break;
                    }
                    a.value += s[i++];
                }
                while (i < n && s[i] != ';') i++; /* what a driver skips */
            } else {
                size_t v = i;
                while (i < n && s[i] != ';') i++;
                a.value = trim(s.substr(v, i - v));
            }
        }
        out->push_back(a);
    }
}

void require(bool ok, const char *rule, const std::string &input) {
    if (ok) return;
    fprintf(stderr, "fuzz_odbc_connstr: broken rule: %s\n  input:", rule);
    for (unsigned char c : input) fprintf(stderr, " %02x", c);
    fprintf(stderr, "\n");
    abort();
}

/* Every letter and digit moved on by one in its class. */
std::string other_letters(std::string s) {
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : (char)(c + 1);
        else if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : (char)(c + 1);
        else if (c >= '0' && c <= '9') c = c == '9' ? '0' : (char)(c + 1);
    }
    return s;
}

struct Built {
    int32_t rc;
    std::string text; /* the string passed on, or the refusal's message */
};

Built build(const std::string &database, const std::string &user, const std::string &password) {
    char *out = NULL;
    cli_diag d = {0, NULL};
    int32_t rc = odbc_connection_string(database.c_str(), user.c_str(), password.c_str(), &out, &d);
    Built b{rc, ""};
    if (rc == 0) {
        b.text = out;
        hli_wipe_text(out);
        cli_mem_free(out);
    } else if (d.text) {
        b.text = d.text;
    }
    cli_diag_clear(&d);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    std::string input(reinterpret_cast<const char *>(data), strnlen((const char *)data, size));
    std::string parts[3];
    int part = 0;
    for (char c : input) {
        if (c == '\x01' && part < 2)
            part++;
        else
            parts[part] += c;
    }
    const std::string &user = parts[0], &password = parts[1], &database = parts[2];

    Built b = build(database, user, password);
    require(b.rc == 0 || b.rc == CLI_E_PARAM_SYNTAX || b.rc == CLI_E_PARAM_CONFLICT ||
                b.rc == CLI_E_NO_MEMORY,
            "a refusal is a parameter's", input);
    if (b.rc != 0) {
        Built other = build(database, user, other_letters(password));
        require(other.rc == b.rc && other.text == b.text, "a refusal shows nothing of the password",
                input);
        return 0;
    }
    std::vector<Attr> given, passed, passed_doubled;
    require(read(database, false, &given), "a string taken is read by a driver", input);
    require(read(b.text, false, &passed), "the string passed on is read by a driver", input);
    require(read(b.text, true, &passed_doubled) && passed_doubled == passed,
            "the string passed on reads the same to every driver", input);
    std::vector<Attr> expected = given;
    if (!user.empty()) expected.push_back({"UID", user, true});
    if (!password.empty()) expected.push_back({"PWD", password, true});
    require(passed == expected,
            "the string's own attributes stay and the user and password are one attribute each, "
            "of exactly their values",
            input);
    return 0;
}
