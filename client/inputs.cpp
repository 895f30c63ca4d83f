/*
 * inputs.cpp - a statement's input values as the engines take them.
 *
 * Callers give input values in an SQLDA: one text entry (461, or 460)
 * per parameter, sqldata a NUL-terminated text, and SQL NULL as a NULL
 * sqldata or a negative indicator.  Running a statement reads them for
 * that one call; an open cursor keeps a copy of its own, since it may run
 * its query again (a jump back) long after the caller's SQLDA is gone.
 */
#include <string.h>

#include "cli_alloc.h"
#include "cli_internal.h"

/* The value of entry i, or NULL for SQL NULL. */
static const char *value_of(const SQLVAR *v) {
    return !v->sqldata || (v->sqlind && *v->sqlind < 0) ? NULL : v->sqldata;
}

/* 0 when input gives n text entries, else CLI_E_BAD_INPUT in d. */
static int32_t check(const SQLDA *input, int32_t n, cli_diag *d) {
    int32_t given = input && input->sqln > 0 ? input->sqln : 0;
    if (given < n)
        return cli_diag_set(d, CLI_E_BAD_INPUT,
                            "the statement has %d parameters; the input gives %d", (int)n,
                            (int)given);
    for (int32_t i = 0; i < n; i++) {
        int16_t type = input->sqlvar[i].sqltype;
        if (type != SQL_TYPE_STRING_IND && type != SQL_TYPE_STRING)
            return cli_diag_set(d, CLI_E_BAD_INPUT,
                                "input value %d has type %d; text (461 or 460) is needed",
                                (int)i + 1, (int)type);
    }
    return 0;
}

int32_t cli_input_read(const SQLDA *input, int32_t n, const char **values, cli_diag *d) {
    int32_t rc = check(input, n, d);
    if (rc != 0) return rc;
    for (int32_t i = 0; i < n; i++) values[i] = value_of(&input->sqlvar[i]);
    return 0;
}

/* The copy is one block: n pointers, then the texts they point to, each
 * with its NUL. */
int32_t cli_input_take(const SQLDA *input, int32_t n, const char ***out, cli_diag *d) {
    *out = NULL;
    int32_t rc = check(input, n, d);
    if (rc != 0 || n == 0) return rc; /* no parameters: nothing to keep */
    size_t slots = (size_t)n;
    size_t size = slots * sizeof(const char *);
    for (int32_t i = 0; i < n; i++) {
        const char *v = value_of(&input->sqlvar[i]);
        if (v) size += strlen(v) + 1;
    }
    const char **kept = (const char **)cli_mem_alloc(size);
    if (!kept) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory taking input values");
    char *text = (char *)(kept + slots);
    for (int32_t i = 0; i < n; i++) {
        const char *v = value_of(&input->sqlvar[i]);
        kept[i] = NULL;
        if (!v) continue;
        size_t length = strlen(v);
        memcpy(text, v, length + 1);
        kept[i] = text;
        text += length + 1;
    }
    *out = kept;
    return 0;
}
