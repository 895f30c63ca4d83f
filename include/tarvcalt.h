/*
 * tarvcalt.h - the host's view of the Tarvix command interface.
 *
 * A host program includes this header, registers its two variable
 * callbacks with tarvregisterfuncs() and passes command strings to
 * tarvexec().  Every export returns a 32-bit signed result code from the
 * table below; the code and text of the last non-zero result of the
 * calling thread are available from tarvlasterror(), and the kind of a
 * failure, the same on every engine, from tarv_error_kind() below.
 *
 * Usable from C and C++.  On 32-bit Windows every export and every
 * callback uses __stdcall; elsewhere the platform's default convention.
 */
#ifndef TARVCALT_H
#define TARVCALT_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TARV_CALL __stdcall
#else
#define TARV_CALL
#endif

#if defined(_WIN32)
#if defined(TARV_BUILDING_LIBRARY)
#define TARV_EXPORT
#else
#define TARV_EXPORT __declspec(dllimport)
#endif
#elif defined(TARV_BUILDING_LIBRARY)
#define TARV_EXPORT __attribute__((visibility("default")))
#else
#define TARV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes.  Codes of the database client library pass through
 * unchanged and share this number space. */
#define HLI_OK 0               /* success */
#define HLI_NOTFOUND 100       /* FETCH found no row */
#define HLI_TRUNCATED 101      /* a value or name was cut (to the buffer, or by FETCH) */
#define HLI_BUFFER_FULL 400    /* query to memory: the next row does not fit */
#define HLI_NO_MEMORY (-86)    /* memory ran out */
#define HLI_NOT_CONNECTED (-101) /* no current connection / client not started */
#define HLI_NO_SUCH_COLUMN (-188) /* a column number past the last column */
#define HLI_SYNTAX (-400)      /* the command could not be read */
#define HLI_NO_CURSOR (-401)   /* no such cursor, or one without result descriptor */
#define HLI_NO_STATEMENT (-402) /* no statement of that name */
#define HLI_BAD_HOSTVAR (-403) /* EXECUTE ... USING names too few host variables */
#define HLI_VALUE_TOO_LONG (-404) /* a host value is longer than allowed */
#define HLI_NO_CALLBACK (-405) /* the needed host callback is not registered */
#define HLI_BAD_HOSTVALUE (-406) /* the host reported a value it did not give */
#define HLI_BAD_ARGUMENT (-407) /* null pointer / negative length / null command */
#define HLI_NO_CLIPBOARD (-408) /* CLIP: the clipboard could not be opened or written */
#define HLI_NESTED_CALL (-409) /* a command run from inside a host callback */
#define HLI_PARAMS_TOO_LONG (-410) /* connect: the parameter text would pass 511 characters */

/*
 * Errors by kind: what a host may test without knowing the engine.  The
 * codes of every engine for the same failure share one kind (a duplicate
 * key is SQLITE_CONSTRAINT -1119, CLI_E_PG_UNIQUE -1420 or
 * CLI_E_ODBC_CONSTRAINT -1520: all TARV_KIND_CONSTRAINT).
 *
 * A database's failure carries its SQLSTATE in its text, as a line of its
 * own, "SQLSTATE: xxxxx" (five digits or capital letters; through ODBC
 * followed by ", native code n"): PostgreSQL's from the server, ODBC's
 * from the driver, SQLite's mapped from its extended result code (a
 * constraint 23xxx, a missing table 42S02, a busy database 40001).  The
 * library's own failures carry none.  The codes that cover failures of
 * several kinds (SQLITE_ERROR -1101, CLI_E_PG_OTHER -1499 and
 * CLI_E_ODBC_OTHER -1599) take the kind of their SQLSTATE.
 *
 *     char text[1024];
 *     int32_t code = tarvlasterror(text, sizeof text);
 *     if (tarv_error_kind(code, text) == TARV_KIND_CONFLICT) ... run it again
 */
#define TARV_KIND_NONE 0         /* success, or an end condition (100, 400) */
#define TARV_KIND_CONNECTION 1   /* cannot connect, or the connection is lost */
#define TARV_KIND_LOGIN 2        /* user, password or database refused */
#define TARV_KIND_SYNTAX 3       /* the SQL cannot be read, or breaks an access rule */
#define TARV_KIND_NO_OBJECT 4    /* no such table, column, function, cursor */
#define TARV_KIND_CONSTRAINT 5   /* a unique, foreign key, not null or check rule */
#define TARV_KIND_CONFLICT 6     /* deadlock or serialization failure: run it again */
#define TARV_KIND_DATA 7         /* a value out of range or of the wrong form */
#define TARV_KIND_CUT 8          /* a value was cut (HLI_TRUNCATED, 1001) */
#define TARV_KIND_INTERRUPTED 9  /* the statement was stopped */
#define TARV_KIND_TRANSACTION 10 /* the transaction's state refuses the statement */
#define TARV_KIND_UNSUPPORTED 11 /* the engine or its driver does not do it */
#define TARV_KIND_RESOURCES 12   /* memory, disk, a lock or a limit ran out */
#define TARV_KIND_USAGE 13       /* the interface was used wrongly */
#define TARV_KIND_OTHER 14       /* none of these */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TARV_INLINE static inline
#elif defined(__GNUC__)
#define TARV_INLINE static __inline__
#elif defined(_MSC_VER)
#define TARV_INLINE static __inline
#else
#define TARV_INLINE static
#endif

/* Copies into state the SQLSTATE of a failure's text (its first line that
 * starts "SQLSTATE: ") and answers 1; 0 and the empty text when it has
 * none.  state has room for 6 bytes. */
TARV_INLINE int tarv_sqlstate(const char *text, char state[6]) {
    static const char key[] = "SQLSTATE: ";
    const char *line = text;
    state[0] = '\0';
    while (line && *line) {
        int i = 0;
        while (key[i] && line[i] == key[i]) i++;
        if (!key[i]) {
            const char *s = line + i;
            for (i = 0; i < 5; i++)
                if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'Z'))) break;
            if (i == 5 && (s[5] == '\0' || s[5] == '\n' || s[5] == ',')) {
                for (i = 0; i < 5; i++) state[i] = s[i];
                state[5] = '\0';
                return 1;
            }
        }
        while (*line && *line != '\n') line++;
        if (*line) line++;
    }
    return 0;
}

/* The kind of a SQLSTATE: a few full states, then the classes; OTHER for
 * a state of no class below. */
TARV_INLINE int32_t tarv_state_kind(const char *state) {
    static const struct {
        char state[6];
        int32_t kind;
    } states[] = {
        {"3D000", TARV_KIND_LOGIN},       {"42S02", TARV_KIND_NO_OBJECT},
        {"42S12", TARV_KIND_NO_OBJECT},   {"42S22", TARV_KIND_NO_OBJECT},
        {"42P01", TARV_KIND_NO_OBJECT},   {"42703", TARV_KIND_NO_OBJECT},
        {"42883", TARV_KIND_NO_OBJECT},   {"55P03", TARV_KIND_RESOURCES},
        {"57014", TARV_KIND_INTERRUPTED}, {"57P01", TARV_KIND_CONNECTION},
        {"57P02", TARV_KIND_CONNECTION},  {"57P03", TARV_KIND_CONNECTION},
        {"57P04", TARV_KIND_CONNECTION},  {"57P05", TARV_KIND_CONNECTION},
        {"01004", TARV_KIND_CUT},         {"HY001", TARV_KIND_RESOURCES},
        {"HY008", TARV_KIND_INTERRUPTED}, {"HYT00", TARV_KIND_RESOURCES},
        {"HYT01", TARV_KIND_RESOURCES},   {"HYC00", TARV_KIND_UNSUPPORTED},
        {"IM001", TARV_KIND_UNSUPPORTED}, {"IM002", TARV_KIND_CONNECTION},
        {"IM003", TARV_KIND_CONNECTION},  {"08", TARV_KIND_CONNECTION},
        {"0A", TARV_KIND_UNSUPPORTED},    {"22", TARV_KIND_DATA},
        {"23", TARV_KIND_CONSTRAINT},     {"25", TARV_KIND_TRANSACTION},
        {"26", TARV_KIND_NO_OBJECT},      {"28", TARV_KIND_LOGIN},
        {"34", TARV_KIND_NO_OBJECT},      {"37", TARV_KIND_SYNTAX},
        {"3B", TARV_KIND_NO_OBJECT},      {"3F", TARV_KIND_NO_OBJECT},
        {"40", TARV_KIND_CONFLICT},       {"42", TARV_KIND_SYNTAX},
        {"53", TARV_KIND_RESOURCES},      {"54", TARV_KIND_RESOURCES},
        {"55", TARV_KIND_TRANSACTION},    {"57", TARV_KIND_INTERRUPTED},
    };
    unsigned i;
    if (!state) return TARV_KIND_OTHER;
    for (i = 0; i < sizeof states / sizeof states[0]; i++) {
        const char *s = states[i].state;
        int n = 0;
        while (s[n] && s[n] == state[n]) n++;
        if (!s[n]) return states[i].kind;
    }
    return TARV_KIND_OTHER;
}

/* The kind of a result code by the code alone; OTHER for a code that
 * covers several kinds and for a code of no kind listed. */
TARV_INLINE int32_t tarv_code_kind(int32_t code) {
    switch (code) {
    case 0: case 100: case 400:
        return TARV_KIND_NONE;
    case -1030: case -1031:                          /* the client library's */
    case -1401: case -1405:                          /* PostgreSQL's */
    case -1501: case -1503: case -1504: case -1506:  /* ODBC's */
    case -1110: case -1111: case -1114: case -1126:  /* SQLite's */
        return TARV_KIND_CONNECTION;
    case -1402: case -1403: case -1502: case -1123:
        return TARV_KIND_LOGIN;
    case -1045: case -1046: case -1047:
    case -1410: case -1414: case -1415: case -1419:
    case -1510:
    case -1101: case -1103: case -1108:
        return TARV_KIND_SYNTAX;
    case -1411: case -1412: case -1413: case -1454: case -1511:
        return TARV_KIND_NO_OBJECT;
    case -1420: case -1421: case -1422: case -1423: case -1429: case -1520: case -1119:
        return TARV_KIND_CONSTRAINT;
    case -1440: case -1441: case -1449: case -1540: case -1549:
    case -1104: case -1105: case -1106: case -1117:
        return TARV_KIND_CONFLICT;
    case -404:
    case -1430: case -1431: case -1432: case -1433: case -1439: case -1530:
    case -1118: case -1120: case -1125:
        return TARV_KIND_DATA;
    case 101: case 1001:
        return TARV_KIND_CUT;
    case -1060: case -1451: case -1457: case -1562: case -1109:
        return TARV_KIND_INTERRUPTED;
    case -1404: case -1450: case -1458: case -1505: case -1550:
        return TARV_KIND_TRANSACTION;
    case -1014: case -1015: case -1019: case -1453: case -1560:
        return TARV_KIND_UNSUPPORTED;
    case -86: case -408:
    case -1002: case -1041:
    case -1452: case -1455: case -1456: case -1541: case -1561:
    case -1107: case -1113:
        return TARV_KIND_RESOURCES;
    case -101: case -188: case -400: case -401: case -402: case -403: case -405:
    case -406: case -407: case -409: case -410:
    case -1001: case -1003: case -1010: case -1011: case -1012: case -1013:
    case -1016: case -1017: case -1018: case -1020: case -1021: case -1040:
    case -1042: case -1043: case -1044: case -1050: case -1051: case -1052:
    case -1053: case -1054: case -1055:
    case -1121:
        return TARV_KIND_USAGE;
    default:
        return code > 0 ? TARV_KIND_NONE : TARV_KIND_OTHER;
    }
}

/* The kind of a failure from its code and its text (tarvlasterror's; NULL
 * for none): the code's own kind, but for SQLITE_ERROR and the codes of
 * kind OTHER that of the SQLSTATE line when the text has one. */
TARV_INLINE int32_t tarv_error_kind(int32_t code, const char *text) {
    char state[6];
    int32_t kind = tarv_code_kind(code);
    if ((kind == TARV_KIND_OTHER || code == -1101) && tarv_sqlstate(text, state))
        return tarv_state_kind(state);
    return kind;
}

/* A kind's name: "connection", "no_object" ... (Python's tarvix.codes
 * names the kinds alike); "none" for TARV_KIND_NONE. */
TARV_INLINE const char *tarv_kind_name(int32_t kind) {
    static const char *const names[] = {
        "none",       "connection",  "login",       "syntax",    "no_object",
        "constraint", "conflict",    "data",        "cut",       "interrupted",
        "transaction", "unsupported", "resources",  "usage",     "other",
    };
    return kind >= 0 && kind <= TARV_KIND_OTHER ? names[kind] : "other";
}

/*
 * GET callback: yields the value of host variable `name` (at most 30
 * characters, NUL-terminated, without the colon).  On success
 * (0, or a positive code: both mean success everywhere) the host stores
 * the address of its text in *value and its length in *length.  The value
 * is exactly the *length characters at *value: nothing past them is read,
 * and a NUL among them, a negative length or a missing value pointer is
 * refused with HLI_BAD_HOSTVALUE (EXECUTE alone takes a missing pointer as
 * a parameter without a value).  The host may set *indicator negative to
 * mark the value NULL.  The text must stay valid until the export that
 * asked for it returns.
 */
typedef int32_t(TARV_CALL *hli_get_var_fn)(const char *name, int16_t *indicator,
                                           const char **value, int32_t *length);

/*
 * SET callback: assigns `value` (length characters, NUL-terminated, valid
 * only during the call) to host variable `name` (at most 30 characters,
 * NUL-terminated); `indicator` is the column's indicator sign-extended
 * (negative: NULL).  Non-zero stops the command and becomes its result.
 *
 * Both callbacks run inside the export that runs the command.  They may
 * read the current row with tarvgetfield and tarvgetcolumnname, but
 * tarvexec, tarvdbs and the two query exports called from inside a
 * callback answer HLI_NESTED_CALL and do nothing.
 */
typedef int32_t(TARV_CALL *hli_set_var_fn)(const char *name, int32_t indicator,
                                           const char *value, int32_t length);

/* Runs one command; tarvdbs is the same operation under another name. */
TARV_EXPORT int32_t TARV_CALL tarvdbs(const char *command);
TARV_EXPORT int32_t TARV_CALL tarvexec(const char *command);

/* Copies the value (or the name) of column `column` (0 first) of the
 * cursor's current row into buffer (length bytes, NUL included).  A text
 * of L characters is whole (HLI_OK, *indicator 0) when L < length - 1;
 * otherwise length - 1 characters are copied and the answer is
 * HLI_TRUNCATED with L in *indicator.  A NULL value: HLI_OK, the empty
 * text, the negative indicator.  A value longer than a fetched value can
 * be (32767 characters), which FETCH cut, always answers HLI_TRUNCATED
 * with its full length in *indicator, 32767 meaning 32767 or more. */
TARV_EXPORT int32_t TARV_CALL tarvgetfield(const char *cursor, int32_t column,
                                           int16_t *indicator, char *buffer,
                                           int32_t length);
TARV_EXPORT int32_t TARV_CALL tarvgetcolumnname(const char *cursor, int32_t column,
                                                int16_t *indicator, char *buffer,
                                                int32_t length);

/* Writes the following rows of the cursor as text delimited by tab and
 * CR LF (or by the given delimiters) into buffer; HLI_BUFFER_FULL means
 * "take the text and call again with rows only".  HLI_BUFFER_FULL with an
 * empty text means that not even the first row asked for (the names, or
 * the next row) fits: the same buffer gets the same answer on every call,
 * so the buffer must grow.  The cursor stays before that row, and a call
 * with a larger buffer reads it.  The call that reaches the end of the
 * result answers HLI_TRUNCATED in place of HLI_OK when a value it or an
 * earlier call since OPEN wrote was one that FETCH cut to 32767
 * characters (once: a later call answers HLI_OK again); the calls
 * before it answer HLI_BUFFER_FULL as ever. */
TARV_EXPORT int32_t TARV_CALL tarvquerytomem(const char *cursor, char *buffer,
                                             int32_t size, int32_t with_rows,
                                             int32_t with_names);
TARV_EXPORT int32_t TARV_CALL tarvquerytomemdelim(const char *cursor, char *buffer,
                                                  int32_t size, int32_t with_rows,
                                                  int32_t with_names,
                                                  const char *column_delimiter,
                                                  const char *row_delimiter);

/* Returns the last non-zero result of the calling thread and writes its
 * text into buffer (length bytes, NUL included). */
TARV_EXPORT int32_t TARV_CALL tarvlasterror(char *buffer, int32_t length);

/* Stores the host's callbacks: the SET callback first, the GET second. */
TARV_EXPORT int32_t TARV_CALL tarvregisterfuncs(hli_set_var_fn set_fn,
                                                hli_get_var_fn get_fn);

#ifdef __cplusplus
}
#endif

#endif /* TARVCALT_H */
