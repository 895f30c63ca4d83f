/*
 * fuzz_pg_uri.cpp - the fuzz target of the PostgreSQL URI split
 * (client/pg_uri.h), held against libpq's own reader, PQconninfoParse,
 * which reads a URI without any network.
 *
 * An input is the text after "postgresql://" (up to a NUL).  For every
 * input:
 *   - where libpq refuses the URI, pg_uri_split refuses it too (libpq's
 *     refusals quote the text, so nothing of it may reach libpq);
 *   - where pg_uri_split takes it, the passwords it takes out are exactly
 *     libpq's password and sslpassword options (absent and empty alike),
 *     and libpq reads the URI it passes on to every other option the same
 *     and to no password at all.
 * A broken rule aborts.
 */
#include <libpq-fe.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli_diag.h"
#include "pg_uri.h"
#include "tarvclnt.h"

namespace {

void require(bool ok, const char *rule, const std::string &input) {
    if (ok) return;
    fprintf(stderr, "fuzz_pg_uri: broken rule: %s\n  input: //%s\n", rule, input.c_str());
    abort();
}

const char *option(PQconninfoOption *opts, const char *keyword) {
    for (PQconninfoOption *o = opts; o && o->keyword; o++)
        if (strcmp(o->keyword, keyword) == 0) return o->val;
    return NULL;
}

bool same_password(const char *a, const char *b) {
    if (!a || !a[0]) return !b || !b[0];
    return b && strcmp(a, b) == 0;
}

bool is_password(const char *keyword) {
    return strcmp(keyword, "password") == 0 || strcmp(keyword, "sslpassword") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    std::string input(reinterpret_cast<const char *>(data), strnlen((const char *)data, size));
    std::string tail = "//" + input;
    std::string full = "postgresql:" + tail;

    char *message = NULL;
    PQconninfoOption *theirs = PQconninfoParse(full.c_str(), &message);
    PQfreemem(message);
    pg_uri ours;
    cli_diag d = {0, NULL};
    int32_t rc = pg_uri_split(tail.c_str(), &ours, &d);
    require(rc == 0 || rc == CLI_E_PARAM_SYNTAX || rc == CLI_E_NO_MEMORY,
            "a refusal is CLI_E_PARAM_SYNTAX", input);
    if (!theirs) require(rc != 0, "what libpq refuses is refused", input);
    if (rc == 0 && theirs) {
        require(same_password(ours.password, option(theirs, "password")),
                "the password taken out is libpq's", input);
        require(same_password(ours.sslpassword, option(theirs, "sslpassword")),
                "the sslpassword taken out is libpq's", input);
        require(strncmp(ours.uri, "postgresql://", 13) == 0, "a URI is passed on", input);
        PQconninfoOption *passed = PQconninfoParse(ours.uri, NULL);
        require(passed != NULL, "libpq reads what is passed on", input);
        for (PQconninfoOption *o = passed; passed && o->keyword; o++) {
            if (is_password(o->keyword)) {
                require(o->val == NULL, "what is passed on holds no password", input);
            } else {
                const char *was = option(theirs, o->keyword);
                bool equal = (!was && !o->val) || (was && o->val && strcmp(was, o->val) == 0);
                require(equal, "every other option stays as libpq reads it", input);
            }
        }
        PQconninfoFree(passed);
        pg_uri_free(&ours);
    }
    require(rc == 0 || (!ours.uri && !ours.password && !ours.sslpassword),
            "a refusal leaves nothing", input);
    cli_diag_clear(&d);
    PQconninfoFree(theirs);
    return 0;
}
