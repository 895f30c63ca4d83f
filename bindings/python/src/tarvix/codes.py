"""Result codes of the command interface and of the client library beneath
it, with their names.

Every export answers a 32-bit code: 0 success, positive an end condition or
a warning, negative an error.  The interface's own codes are those of
tarvcalt.h (HLI_...); the client library's (CLI_...) pass through unchanged
and share the number space.  Two codes belong to this module: they are what
its callbacks answer the library when the host's mapping fails.
"""

import re

# The command interface (tarvcalt.h).
HLI_OK = 0
HLI_NOTFOUND = 100
HLI_TRUNCATED = 101
HLI_BUFFER_FULL = 400
HLI_NO_MEMORY = -86
HLI_NOT_CONNECTED = -101
HLI_NO_SUCH_COLUMN = -188
HLI_SYNTAX = -400
HLI_NO_CURSOR = -401
HLI_NO_STATEMENT = -402
HLI_BAD_HOSTVAR = -403
HLI_VALUE_TOO_LONG = -404
HLI_NO_CALLBACK = -405
HLI_BAD_HOSTVALUE = -406
HLI_BAD_ARGUMENT = -407
HLI_NO_CLIPBOARD = -408
HLI_NESTED_CALL = -409
HLI_PARAMS_TOO_LONG = -410

# The client library's warning that FETCH cut a value (tarvclnt.h).
CLI_WARN_TRUNCATED = 1001
CLI_E_NO_CURSOR = -1050
CLI_E_CURSOR_NOT_OPEN = -1051

# This module's callbacks: the mapping has no such variable (the number
# the shell uses for the same case), or reading or storing a variable
# raised.  The exception itself is raised once the export returns.
HOST_UNSET_VARIABLE = -30001
HOST_CALLBACK_FAILED = -30002

_NAMES = {
    HLI_OK: "HLI_OK",
    HLI_NOTFOUND: "HLI_NOTFOUND",
    HLI_TRUNCATED: "HLI_TRUNCATED",
    HLI_BUFFER_FULL: "HLI_BUFFER_FULL",
    HLI_NO_MEMORY: "HLI_NO_MEMORY",
    HLI_NOT_CONNECTED: "HLI_NOT_CONNECTED",
    HLI_NO_SUCH_COLUMN: "HLI_NO_SUCH_COLUMN",
    HLI_SYNTAX: "HLI_SYNTAX",
    HLI_NO_CURSOR: "HLI_NO_CURSOR",
    HLI_NO_STATEMENT: "HLI_NO_STATEMENT",
    HLI_BAD_HOSTVAR: "HLI_BAD_HOSTVAR",
    HLI_VALUE_TOO_LONG: "HLI_VALUE_TOO_LONG",
    HLI_NO_CALLBACK: "HLI_NO_CALLBACK",
    HLI_BAD_HOSTVALUE: "HLI_BAD_HOSTVALUE",
    HLI_BAD_ARGUMENT: "HLI_BAD_ARGUMENT",
    HLI_NO_CLIPBOARD: "HLI_NO_CLIPBOARD",
    HLI_NESTED_CALL: "HLI_NESTED_CALL",
    HLI_PARAMS_TOO_LONG: "HLI_PARAMS_TOO_LONG",
    HOST_UNSET_VARIABLE: "HOST_UNSET_VARIABLE",
    HOST_CALLBACK_FAILED: "HOST_CALLBACK_FAILED",
    # The client library (tarvclnt.h).
    1001: "CLI_WARN_TRUNCATED",
    -1001: "CLI_E_NOT_STARTED",
    -1002: "CLI_E_NO_MEMORY",
    -1003: "CLI_E_BAD_ARGUMENT",
    -1010: "CLI_E_PARAM_SYNTAX",
    -1011: "CLI_E_PARAM_UNKNOWN_KEY",
    -1012: "CLI_E_PARAM_DUPLICATE_KEY",
    -1013: "CLI_E_PARAM_POSITIONAL",
    -1014: "CLI_E_UNKNOWN_ENGINE",
    -1015: "CLI_E_ENGINE_UNAVAILABLE",
    -1016: "CLI_E_NO_DATABASE",
    -1017: "CLI_E_UNKNOWN_DBN",
    -1018: "CLI_E_DBN_TAKEN",
    -1019: "CLI_E_CANNOT_START",
    -1020: "CLI_E_PARAM_CONFLICT",
    -1021: "CLI_E_URI_FILENAME",
    -1030: "CLI_E_NOT_CONNECTED",
    -1031: "CLI_E_NO_CONNECTION",
    -1040: "CLI_E_NO_STATEMENT",
    -1041: "CLI_E_TOO_MANY_STATEMENTS",
    -1042: "CLI_E_OTHER_CONNECTION",
    -1043: "CLI_E_BAD_INPUT",
    -1044: "CLI_E_BAD_DESCRIBE",
    -1045: "CLI_E_EMPTY_STATEMENT",
    -1046: "CLI_E_MULTIPLE_STATEMENTS",
    -1047: "CLI_E_BAD_MARKER",
    -1050: "CLI_E_NO_CURSOR",
    -1051: "CLI_E_CURSOR_NOT_OPEN",
    -1052: "CLI_E_CURSOR_OPEN",
    -1053: "CLI_E_NOT_A_QUERY",
    -1054: "CLI_E_BAD_ORIENTATION",
    -1055: "CLI_E_CURSOR_STATEMENT_GONE",
    -1060: "CLI_E_INTERRUPTED",
    -1401: "CLI_E_PG_CONNECT",
    -1402: "CLI_E_PG_AUTH",
    -1403: "CLI_E_PG_NO_DATABASE",
    -1404: "CLI_E_PG_ROLLED_BACK",
    -1405: "CLI_E_PG_COMMIT_UNKNOWN",
    -1410: "CLI_E_PG_SYNTAX",
    -1411: "CLI_E_PG_NO_TABLE",
    -1412: "CLI_E_PG_NO_COLUMN",
    -1413: "CLI_E_PG_NO_FUNCTION",
    -1414: "CLI_E_PG_PRIVILEGE",
    -1415: "CLI_E_PG_DUPLICATE",
    -1419: "CLI_E_PG_SYNTAX_OTHER",
    -1420: "CLI_E_PG_UNIQUE",
    -1421: "CLI_E_PG_FOREIGN_KEY",
    -1422: "CLI_E_PG_NOT_NULL",
    -1423: "CLI_E_PG_CHECK",
    -1429: "CLI_E_PG_INTEGRITY",
    -1430: "CLI_E_PG_DIVISION",
    -1431: "CLI_E_PG_BAD_VALUE",
    -1432: "CLI_E_PG_TOO_LONG",
    -1433: "CLI_E_PG_OUT_OF_RANGE",
    -1439: "CLI_E_PG_DATA",
    -1440: "CLI_E_PG_SERIALIZATION",
    -1441: "CLI_E_PG_DEADLOCK",
    -1449: "CLI_E_PG_ROLLBACK",
    -1450: "CLI_E_PG_TRANSACTION",
    -1451: "CLI_E_PG_CANCELED",
    -1452: "CLI_E_PG_LOCKED",
    -1453: "CLI_E_PG_UNSUPPORTED",
    -1454: "CLI_E_PG_NO_CURSOR",
    -1455: "CLI_E_PG_RESOURCES",
    -1456: "CLI_E_PG_LIMIT",
    -1457: "CLI_E_PG_OPERATOR",
    -1458: "CLI_E_PG_STATE",
    -1499: "CLI_E_PG_OTHER",
    # The ODBC engine's, by SQLSTATE class and the database's own codes.
    -1501: "CLI_E_ODBC_CONNECT",
    -1502: "CLI_E_ODBC_AUTH",
    -1503: "CLI_E_ODBC_NO_DRIVER",
    -1504: "CLI_E_ODBC_LOST",
    -1505: "CLI_E_ODBC_ROLLED_BACK",
    -1506: "CLI_E_ODBC_NOT_READY",
    -1510: "CLI_E_ODBC_SYNTAX",
    -1511: "CLI_E_ODBC_NO_OBJECT",
    -1520: "CLI_E_ODBC_CONSTRAINT",
    -1530: "CLI_E_ODBC_DATA",
    -1540: "CLI_E_ODBC_DEADLOCK",
    -1541: "CLI_E_ODBC_LOCK_TIMEOUT",
    -1549: "CLI_E_ODBC_ROLLBACK",
    -1550: "CLI_E_ODBC_TRANSACTION",
    -1560: "CLI_E_ODBC_UNSUPPORTED",
    -1561: "CLI_E_ODBC_TIMEOUT",
    -1562: "CLI_E_ODBC_CANCELED",
    -1599: "CLI_E_ODBC_OTHER",
}

# SQLite's primary result codes; the client library answers an SQLite
# failure as CLI_E_ENGINE_BASE (-1100) minus the code.
_SQLITE_PRIMARY = (
    "ERROR", "INTERNAL", "PERM", "ABORT", "BUSY", "LOCKED", "NOMEM", "READONLY",
    "INTERRUPT", "IOERR", "CORRUPT", "NOTFOUND", "FULL", "CANTOPEN", "PROTOCOL",
    "EMPTY", "SCHEMA", "TOOBIG", "CONSTRAINT", "MISMATCH", "MISUSE", "NOLFS",
    "AUTH", "FORMAT", "RANGE", "NOTADB", "NOTICE", "WARNING",
)
CLI_E_ENGINE_BASE = -1100


def code_name(code: int) -> str:
    """The name of a result code: HLI_NO_CURSOR, CLI_E_PG_UNIQUE,
    SQLITE_CONSTRAINT ...; for a code without a name, "CODE_" and its
    number."""
    name = _NAMES.get(code)
    if name is not None:
        return name
    primary = CLI_E_ENGINE_BASE - code
    if 1 <= primary <= len(_SQLITE_PRIMARY):
        return "SQLITE_" + _SQLITE_PRIMARY[primary - 1]
    return "CODE_%d" % code


def known_codes() -> dict:
    """Every code with a name of its own, as a dict code -> name."""
    return dict(_NAMES)


# Errors by kind: what a host can test without knowing the engine.  Every
# engine's codes for the same failure fall into one kind (a duplicate key
# is SQLITE_CONSTRAINT, CLI_E_PG_UNIQUE or CLI_E_ODBC_CONSTRAINT: all
# CONSTRAINT).  The kinds and their grouping are those of the library's
# table of codes and of tarvcalt.h (tarv_error_kind), whose TARV_KIND_
# constants these names follow.
CONNECTION = "connection"      # cannot connect, the connection is lost
LOGIN = "login"                # user, password or database refused
SYNTAX = "syntax"              # the SQL cannot be read, or is not allowed
NO_OBJECT = "no_object"        # no such table, column, function, cursor
CONSTRAINT = "constraint"      # a unique, foreign key, not null or check rule
CONFLICT = "conflict"          # deadlock or serialization failure: run again
DATA = "data"                  # a value out of range or of the wrong form
CUT = "cut"                    # a value was cut
INTERRUPTED = "interrupted"    # the statement was stopped
TRANSACTION = "transaction"    # the transaction is in a state that refuses it
UNSUPPORTED = "unsupported"    # the engine or driver does not do it
RESOURCES = "resources"        # memory, disk, locks, limits ran out
USAGE = "usage"                # the command interface was used wrongly
OTHER = "other"

_KINDS = {
    CONNECTION: (-1030, -1031, -1401, -1405, -1501, -1503, -1504, -1506),
    LOGIN: (-1402, -1403, -1502),
    SYNTAX: (-1045, -1046, -1047, -1410, -1414, -1415, -1419, -1510),
    NO_OBJECT: (-1411, -1412, -1413, -1454, -1511),
    CONSTRAINT: (-1420, -1421, -1422, -1423, -1429, -1520),
    CONFLICT: (-1440, -1441, -1449, -1540, -1549),
    DATA: (-1430, -1431, -1432, -1433, -1439, -1530, HLI_VALUE_TOO_LONG),
    CUT: (HLI_TRUNCATED, 1001),
    INTERRUPTED: (-1060, -1451, -1457, -1562),
    TRANSACTION: (-1404, -1450, -1458, -1505, -1550),
    UNSUPPORTED: (-1453, -1560, -1014, -1015, -1019),
    RESOURCES: (HLI_NO_MEMORY, HLI_NO_CLIPBOARD, -1002, -1041, -1452, -1455, -1456, -1541, -1561),
    USAGE: (HLI_NOT_CONNECTED, HLI_NO_SUCH_COLUMN, HLI_SYNTAX, HLI_NO_CURSOR,
            HLI_NO_STATEMENT, HLI_BAD_HOSTVAR, HLI_NO_CALLBACK, HLI_BAD_HOSTVALUE,
            HLI_BAD_ARGUMENT, HLI_NESTED_CALL, HLI_PARAMS_TOO_LONG, HOST_UNSET_VARIABLE,
            HOST_CALLBACK_FAILED, -1001, -1003, -1016, -1010, -1011, -1012, -1013, -1017, -1018,
            -1020, -1021, -1040, -1042, -1043, -1044, -1050, -1051, -1052, -1053, -1054,
            -1055),
}
_KIND_OF = {code: kind for kind, codes in _KINDS.items() for code in codes}

# SQLite's primary codes by kind; the rest are OTHER.  SQLITE_ERROR's kind
# is its SQLSTATE's, SYNTAX when its text has none.
_SQLITE_KINDS = {
    "ERROR": SYNTAX, "PERM": SYNTAX, "ABORT": CONFLICT, "BUSY": CONFLICT, "LOCKED": CONFLICT,
    "NOMEM": RESOURCES, "READONLY": SYNTAX, "INTERRUPT": INTERRUPTED, "IOERR": CONNECTION,
    "CORRUPT": CONNECTION, "FULL": RESOURCES, "CANTOPEN": CONNECTION, "SCHEMA": CONFLICT,
    "TOOBIG": DATA, "CONSTRAINT": CONSTRAINT, "MISMATCH": DATA, "MISUSE": USAGE,
    "AUTH": LOGIN, "RANGE": DATA, "NOTADB": CONNECTION,
}

# The kinds of SQLSTATEs: full states first, then classes of two
# characters; the first that begins the state wins, none: OTHER.
_STATE_KINDS = (
    ("3D000", LOGIN), ("42S02", NO_OBJECT), ("42S12", NO_OBJECT), ("42S22", NO_OBJECT),
    ("42P01", NO_OBJECT), ("42703", NO_OBJECT), ("42883", NO_OBJECT), ("55P03", RESOURCES),
    ("57014", INTERRUPTED), ("57P01", CONNECTION), ("57P02", CONNECTION),
    ("57P03", CONNECTION), ("57P04", CONNECTION), ("57P05", CONNECTION), ("01004", CUT),
    ("HY001", RESOURCES), ("HY008", INTERRUPTED), ("HYT00", RESOURCES), ("HYT01", RESOURCES),
    ("HYC00", UNSUPPORTED), ("IM001", UNSUPPORTED), ("IM002", CONNECTION),
    ("IM003", CONNECTION),
    ("08", CONNECTION), ("0A", UNSUPPORTED), ("22", DATA), ("23", CONSTRAINT),
    ("25", TRANSACTION), ("26", NO_OBJECT), ("28", LOGIN), ("34", NO_OBJECT), ("37", SYNTAX),
    ("3B", NO_OBJECT), ("3F", NO_OBJECT), ("40", CONFLICT), ("42", SYNTAX), ("53", RESOURCES),
    ("54", RESOURCES), ("55", TRANSACTION), ("57", INTERRUPTED),
)

_SQLSTATE = re.compile(r"^SQLSTATE: ([0-9A-Z]{5})(?:$|,)", re.MULTILINE)


def sqlstate(text: str) -> "str | None":
    """The SQLSTATE of a failure's text, from its first line "SQLSTATE:
    xxxxx" (through ODBC followed by ", native code n"); None without one."""
    m = _SQLSTATE.search(text or "")
    return m.group(1) if m else None


def state_kind(state: str) -> str:
    """The kind of a SQLSTATE."""
    for prefix, kind in _STATE_KINDS:
        if state.startswith(prefix):
            return kind
    return OTHER


def error_kind(code: int, text: str = "") -> "str | None":
    """The kind of a result code (CONSTRAINT, NO_OBJECT ...), the same on
    every engine; None for success and end conditions.  `text`, the
    library's text of the failure, gives the SQLSTATE by which the codes
    that cover several kinds (SQLITE_ERROR, CLI_E_PG_OTHER,
    CLI_E_ODBC_OTHER) are sorted."""
    if code >= 0 and code not in (HLI_TRUNCATED, 1001):
        return None
    kind = _KIND_OF.get(code)
    if kind is None:
        name = code_name(code)
        kind = _SQLITE_KINDS.get(name[len("SQLITE_"):], OTHER) if name.startswith(
            "SQLITE_") else OTHER
    if kind == OTHER or code == CLI_E_ENGINE_BASE - 1:
        state = sqlstate(text)
        if state is not None:
            return state_kind(state)
    return kind
