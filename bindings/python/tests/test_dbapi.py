"""The database API module (tarvix.dbapi) held to the API's description,
on every engine the run reaches: SQLite files, the private PostgreSQL
server, and the private MariaDB server through ODBC.  Module globals,
exception classes, type objects and constructors; connections (commit,
rollback, close, the with block); cursors (execute with both parameter
styles, executemany, the fetch methods honouring arraysize, iteration,
description, rowcount, close); values as host values, never SQL text;
errors of one kind raising one class on every engine; a value cut by
FETCH raising."""

import datetime
from decimal import Decimal
import itertools
import os
import random
import subprocess
import sys
import threading

import pytest

from tarvix import codes, dbapi

from conftest import maria_odbc_text, pg_text

_numbers = itertools.count(1)


class Engine:
    """Connections to one scratch database of an engine; every connection
    made is closed at the end of the test."""

    def __init__(self, name, text, user=None, password=None, setup=()):
        self.name = name
        self.text = text
        self.user = user
        self.password = password
        self.setup = setup  # statements every new connection runs first
        self.made = []

    def connect(self):
        db = dbapi.connect(self.text, self.user, self.password)
        self.made.append(db)
        cur = db.cursor()
        for sql in self.setup:
            cur.execute(sql)
        db.commit()
        cur.close()
        return db

    def close_all(self):
        for db in self.made:
            db.close()


def _sqlite(tmp_path, request):
    return Engine("sqlite", "sqlite:" + str(tmp_path / "api.db")), None


def _postgres(tmp_path, request):
    srv = request.getfixturevalue("pg_server")
    schema = "py_api_%d_%d" % (os.getpid(), next(_numbers))
    eng = Engine("postgresql", pg_text(srv), srv["PGUSER"], srv["PGPASSWORD"],
                 ["SET search_path TO %s" % schema])
    admin = dbapi.connect(eng.text, eng.user, eng.password)
    admin.cursor().execute("CREATE SCHEMA %s" % schema)
    admin.commit()

    def drop():
        admin.cursor().execute("DROP SCHEMA %s CASCADE" % schema)
        admin.commit()
        admin.close()
    return eng, drop


def _mariadb(tmp_path, request):
    srv = request.getfixturevalue("maria_server")
    database = "tarv_py%d_%d" % (os.getpid(), next(_numbers))
    admin = dbapi.connect(maria_odbc_text(srv, srv["DATABASE"]), srv["USER"], srv["PASSWORD"])
    admin.cursor().execute("CREATE DATABASE %s" % database)
    admin.commit()
    eng = Engine("mariadb", maria_odbc_text(srv, database), srv["USER"], srv["PASSWORD"])

    def drop():
        admin.cursor().execute("DROP DATABASE %s" % database)
        admin.commit()
        admin.close()
    return eng, drop


@pytest.fixture(params=[_sqlite, _postgres, _mariadb], ids=["sqlite", "postgresql", "mariadb"])
def engine(request, tmp_path):
    eng, drop = request.param(tmp_path, request)
    yield eng
    eng.close_all()
    if drop is not None:
        drop()


@pytest.fixture
def db(engine):
    """A connection with table t (a integer key, b text), committed empty."""
    conn = engine.connect()
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(100))")
    conn.commit()
    return conn


ROWS = [(1, "one"), (2, None), (3, ""), (4, "Grüße 😀"), (5, "five")]


def _fill(conn, rows=ROWS):
    conn.cursor().executemany("INSERT INTO t VALUES (?, ?)", rows)
    conn.commit()


def _text(rows):
    """Rows with every value a str, or None."""
    return [tuple(None if v is None else str(v) for v in row) for row in rows]


def _out(conn, rows):
    """Rows of t's columns (a integer, b text) as `conn` hands them out:
    as given when it converts values, else every value a str."""
    return list(map(tuple, rows)) if conn.converts else _text(rows)


def _count(cur):
    """The one value of a COUNT(*) query (a str on SQLite, whose
    expressions have no declared type; an int elsewhere) as an int."""
    (value,) = cur.fetchone()
    return int(value)


# -- the module --------------------------------------------------------------

def test_module_globals_and_exception_classes():
    assert dbapi.apilevel == "2.0"
    assert dbapi.threadsafety == 1
    assert dbapi.paramstyle == "named"
    tree = {
        dbapi.Warning: Exception, dbapi.Error: Exception,
        dbapi.InterfaceError: dbapi.Error, dbapi.DatabaseError: dbapi.Error,
        dbapi.DataError: dbapi.DatabaseError, dbapi.OperationalError: dbapi.DatabaseError,
        dbapi.IntegrityError: dbapi.DatabaseError, dbapi.InternalError: dbapi.DatabaseError,
        dbapi.ProgrammingError: dbapi.DatabaseError,
        dbapi.NotSupportedError: dbapi.DatabaseError,
    }
    for cls, base in tree.items():
        assert cls.__bases__ == (base,), cls
        # The connection gives each class as an attribute of its own.
        assert getattr(dbapi.Connection, cls.__name__) is cls


def test_type_objects_and_constructors():
    groups = {dbapi.STRING: [dbapi.TEXT_TYPE],
              dbapi.NUMBER: [dbapi.INTEGER_TYPE, dbapi.REAL_TYPE, dbapi.DECIMAL_TYPE],
              dbapi.DATETIME: [dbapi.DATE_TYPE, dbapi.TIME_TYPE, dbapi.TIMESTAMP_TYPE],
              dbapi.BINARY: [dbapi.BINARY_TYPE], dbapi.ROWID: [dbapi.ROWID_TYPE]}
    for group, members in groups.items():
        for other, its in groups.items():
            for code in its:
                assert (code == group) == (other is group), (code, group)
                assert (group != code) == (other is not group)
    assert dbapi.Date(2024, 2, 29) == datetime.date(2024, 2, 29)
    assert dbapi.Time(23, 59, 1) == datetime.time(23, 59, 1)
    assert dbapi.Timestamp(2024, 2, 29, 23, 59, 1) == datetime.datetime(2024, 2, 29, 23, 59, 1)
    ticks = 1700000000
    local = datetime.datetime.fromtimestamp(ticks)
    assert dbapi.DateFromTicks(ticks) == local.date()
    assert dbapi.TimeFromTicks(ticks) == local.time()
    assert dbapi.TimestampFromTicks(ticks) == local
    assert dbapi.Binary(bytearray(b"\x01\xff")) == b"\x01\xff"


# -- connections ---------------------------------------------------------------

def test_commit_rollback_and_what_another_connection_sees(engine, db):
    other = engine.connect()
    cur, seen = db.cursor(), other.cursor()
    cur.execute("INSERT INTO t VALUES (1, 'kept')")
    db.commit()
    cur.execute("INSERT INTO t VALUES (2, 'undone')")
    db.rollback()
    seen.execute("SELECT a, b FROM t ORDER BY a")
    assert seen.fetchall() == _out(db, [(1, "kept")])
    other.rollback()  # end the reading transaction before the next change


def test_the_with_block_commits_when_clean_and_rolls_back_on_an_exception(engine, db):
    with db:
        db.cursor().execute("INSERT INTO t VALUES (1, 'clean')")
    with pytest.raises(KeyError):
        with db:
            db.cursor().execute("INSERT INTO t VALUES (2, 'failed')")
            raise KeyError("in the block")
    assert not db.closed  # the block ends the transaction, not the connection
    other = engine.connect()
    cur = other.cursor()
    cur.execute("SELECT a, b FROM t ORDER BY a")
    assert cur.fetchall() == _out(db, [(1, "clean")])


def test_close_rolls_back_and_ends_the_connection_and_its_cursors(engine, db):
    cur = db.cursor()
    cur.execute("INSERT INTO t VALUES (1, 'never committed')")
    db.close()
    db.close()  # again: nothing
    for call in (db.cursor, db.commit, db.rollback,
                 lambda: cur.execute("SELECT 1"), cur.fetchone):
        with pytest.raises(dbapi.InterfaceError):
            call()
    cur.close()  # a cursor of a closed connection closes without a word
    check = engine.connect().cursor()
    check.execute("SELECT COUNT(*) FROM t")
    assert _count(check) == 0


def test_a_database_that_cannot_be_reached_raises_operational_error(engine, tmp_path):
    if engine.name == "sqlite":
        text, user, password = "sqlite:" + str(tmp_path / "no" / "such" / "dir.db"), None, None
    else:
        text, user, password = engine.text, engine.user, "wrong password"
    with pytest.raises(dbapi.OperationalError) as err:
        dbapi.connect(text, user, password)
    assert err.value.kind in (codes.CONNECTION, codes.LOGIN)


def test_connections_on_one_thread_each_keep_their_own_database(tmp_path):
    first = dbapi.connect("sqlite:" + str(tmp_path / "first.db"))
    second = dbapi.connect("sqlite:" + str(tmp_path / "second.db"))
    try:
        a, b = first.cursor(), second.cursor()
        for cur, name in ((a, "first"), (b, "second")):
            cur.execute("CREATE TABLE which (name TEXT)")
            cur.execute("INSERT INTO which VALUES (?)", [name])
        a.execute("SELECT name FROM which")
        b.execute("SELECT name FROM which")  # between a's execute and a's fetch
        assert (a.fetchone(), b.fetchone()) == (("first",), ("second",))
        # The other connection used between the rows of an iteration.
        a.execute("INSERT INTO which VALUES ('again')")
        a.execute("SELECT name FROM which ORDER BY name")
        seen = []
        for row in a:
            seen.append(row)
            b.execute("SELECT name FROM which")
            assert b.fetchall() == [("second",)]
        assert seen == [("again",), ("first",)]
    finally:
        first.close()
        second.close()


def test_a_connection_is_used_only_on_its_thread(tmp_path):
    conn = dbapi.connect("sqlite:" + str(tmp_path / "own.db"))
    caught = []

    cur = conn.cursor()
    cur.execute("SELECT 1 UNION ALL SELECT 2")
    rows = iter(cur)

    def elsewhere():
        for call in (conn.cursor, cur.fetchone, lambda: next(rows)):
            try:
                call()
            except dbapi.Error as exc:
                caught.append(type(exc))

    worker = threading.Thread(target=elsewhere)
    worker.start()
    worker.join()
    assert _text(cur.fetchall()) == [("1",), ("2",)]  # nothing was read there
    conn.close()
    assert caught == [dbapi.ProgrammingError] * 3


def test_unknown_connect_options_are_refused():
    with pytest.raises(dbapi.InterfaceError):
        dbapi.connect("sqlite::memory:", autocommit=True)


# -- cursors -------------------------------------------------------------------

def test_description_and_rowcount(db):
    cur = db.cursor()
    assert cur.description is None and cur.rowcount == -1
    # (statement, parameters, rows it changes); executemany with a list.
    changes = [("INSERT INTO t VALUES (?, ?)", (1, "one"), 1),
               ("INSERT INTO t VALUES (?, ?)", [(2, "two"), (3, "three"), (4, None)], 3),
               ("UPDATE t SET b = ? WHERE a > ?", ("changed", 2), 2),
               ("UPDATE t SET b = ? WHERE a > ?", ("none", 99), 0),
               ("DELETE FROM t WHERE a IN (?, ?)", [(1, 2), (3, 99)], 3),
               ("DELETE FROM t WHERE a = ?", (99,), 0)]
    for sql, params, changed in changes:
        if isinstance(params, list):
            cur.executemany(sql, params)
        else:
            cur.execute(sql, params)
        assert cur.description is None
        assert cur.rowcount == (changed if db.converts else -1), sql
    cur.execute("SELECT a AS key_col, b FROM t")
    assert [d[0] for d in cur.description] == ["key_col", "b"]
    assert all(len(d) == 7 for d in cur.description)
    assert cur.rowcount == -1  # a query counts no rows changed
    if db.converts:
        assert [d[1] for d in cur.description] == [dbapi.INTEGER_TYPE, dbapi.TEXT_TYPE]
        assert cur.description[0][1] == dbapi.NUMBER and cur.description[1][1] == dbapi.STRING
    else:
        assert all(d[1] == dbapi.STRING for d in cur.description)


VALUES_TABLE = ("CREATE TABLE v (k INTEGER PRIMARY KEY, i INTEGER, big BIGINT, "
                "r DOUBLE PRECISION, s VARCHAR(50), n NUMERIC(10, 2))")
# (k, i, big, r, s, n): NULLs, the ends of 32 and 64 bits, negative numbers,
# reals, and texts that read as numbers in a text column.
VALUES = [(1, 0, 9223372036854775807, 2.5, "42", "12.50"),
          (2, -17, -9223372036854775808, -0.125, "-7", "-3.25"),
          (3, None, None, None, None, None),
          (4, 2147483647, 12345678901234, 1e100, "1e3", "0.00"),
          (5, -2147483648, -1, -2.5e-10, " 12", "7.00"),
          (6, 7, 0, 0.0, "1_000", None)]


@pytest.mark.parametrize("convert", [True, False], ids=["converted", "text"])
def test_values_come_by_the_columns_described_type(engine, convert):
    conn = dbapi.connect(engine.text, engine.user, engine.password, convert=convert)
    engine.made.append(conn)
    cur = conn.cursor()
    for sql in engine.setup:
        cur.execute(sql)
    cur.execute(VALUES_TABLE)
    cur.executemany("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)", VALUES)
    conn.commit()
    cur.execute("SELECT k, i, big, r, s, n FROM v ORDER BY k")
    got = cur.fetchall()
    if not conn.converts:
        # Every value the text the engine wrote: numbers too.
        assert all(v is None or type(v) is str for row in got for v in row)
        for row, want in zip(got, VALUES):
            assert row[:3] + row[4:5] == _text([want[:3] + want[4:5]])[0]
            assert row[3] == want[3] if want[3] is None else float(row[3]) == want[3]
    if conn._native is not None:  # the described types, converted or not
        codes_given = [d[1] for d in cur.description]
        assert codes_given == [dbapi.INTEGER_TYPE] * 3 + [dbapi.REAL_TYPE, dbapi.TEXT_TYPE,
                                                           dbapi.DECIMAL_TYPE]
        assert [c == dbapi.NUMBER for c in codes_given] == [True] * 4 + [False, True]
    if not conn.converts:
        return
    for row, want in zip(got, VALUES):
        assert row[:5] == want[:5]
        assert [type(v) for v in row[:5]] == [type(v) for v in want[:5]], row
        # Decimals stay text, whatever form the engine writes them in.
        assert row[5] is None if want[5] is None else Decimal(row[5]) == Decimal(want[5])


def test_fetchone_fetchmany_fetchall_and_iteration(db):
    _fill(db)
    cur = db.cursor()
    every = _out(db, ROWS)
    order = "SELECT a, b FROM t ORDER BY a"
    cur.execute(order)
    assert cur.fetchone() == every[0]
    assert cur.arraysize == 1
    assert cur.fetchmany() == every[1:2]
    cur.arraysize = 2
    assert cur.fetchmany() == every[2:4]
    assert cur.fetchmany(10) == every[4:]
    assert cur.fetchmany() == [] and cur.fetchone() is None and cur.fetchall() == []
    cur.execute(order)
    assert cur.fetchall() == every
    assert list(cur.execute(order)) == every  # execute returns the cursor
    cur.execute("DELETE FROM t WHERE a = 1")
    with pytest.raises(dbapi.ProgrammingError):
        cur.fetchone()  # no query ran
    fresh = db.cursor()
    with pytest.raises(dbapi.ProgrammingError):
        fresh.fetchall()


def test_a_query_run_again_starts_from_its_first_row(db):
    _fill(db)
    cur = db.cursor()
    for _ in range(3):
        cur.execute("SELECT a FROM t WHERE a >= :lo ORDER BY a", {"lo": 4})
        assert cur.fetchone() == _out(db, [(4,)])[0]


def test_executemany_and_both_parameter_styles(db):
    cur = db.cursor()
    cur.executemany("INSERT INTO t VALUES (:a, :b)", [{"a": 1, "b": "n1"}, {"a": 2, "b": None}])
    cur.executemany("INSERT INTO t VALUES (?, ?)", iter([(3, "q3"), [4, "q4"]]))
    cur.execute("SELECT b FROM t WHERE a = :a OR b = :b ORDER BY a", {":a": 1, "b": "q4"})
    assert cur.fetchall() == [("n1",), ("q4",)]
    cur.execute("SELECT a FROM t WHERE b IS NULL")
    assert cur.fetchall() == _out(db, [(2,)])


def test_each_text_is_prepared_once_per_cursor(db, monkeypatch):
    session = db.session
    prepared = []
    real = session.prepare
    monkeypatch.setattr(session, "prepare",
                        lambda name, sql: (prepared.append(sql), real(name, sql))[1])
    cur = db.cursor()
    insert = "INSERT INTO t VALUES (?, ?)"
    cur.executemany(insert, [(k, "v%d" % k) for k in range(1, 6)])
    for k in range(1, 6):
        cur.execute("SELECT b FROM t WHERE a = ?", [k])
        assert cur.fetchone() == ("v%d" % k,)
    assert prepared == [insert, "SELECT b FROM t WHERE a = ?"]
    # More texts than the cursor keeps: the oldest go and are prepared
    # again when they come back, and each still runs right.
    for k in range(dbapi.STATEMENT_CACHE + 3):
        cur.execute("SELECT a + %d FROM t WHERE a = 1" % k)
        assert int(cur.fetchone()[0]) == 1 + k
    cur.execute("SELECT b FROM t WHERE a = ?", [2])
    assert cur.fetchone() == ("v2",)
    assert prepared.count("SELECT b FROM t WHERE a = ?") == 2


def test_cursor_close_and_the_no_op_size_methods(db):
    cur = db.cursor()
    cur.setinputsizes([10, None])
    cur.setoutputsize(100)
    cur.setoutputsize(100, 0)
    cur.execute("SELECT a FROM t")
    cur.close()
    cur.close()
    with pytest.raises(dbapi.InterfaceError):
        cur.execute("SELECT a FROM t")
    with pytest.raises(dbapi.InterfaceError):
        cur.fetchone()
    with db.cursor() as other:  # a cursor is a context manager that closes it
        other.execute("SELECT COUNT(*) FROM t")
        assert _count(other) == 0
    with pytest.raises(dbapi.InterfaceError):
        other.fetchone()


# -- values --------------------------------------------------------------------

INJECTIONS = ["' OR 1=1 --", "x' OR 'a'='a", "1; DROP TABLE t; --", "\\' OR 1=1 #", '" OR ""="']


@pytest.mark.parametrize("style", ["named", "qmark"])
def test_values_that_look_like_sql_stay_values(db, style):
    _fill(db, ROWS + [(10 + k, v) for k, v in enumerate(INJECTIONS)])
    cur = db.cursor()
    for k, value in enumerate(INJECTIONS):
        if style == "named":
            cur.execute("SELECT a FROM t WHERE b = :b", {"b": value})
        else:
            cur.execute("SELECT a FROM t WHERE b = ?", (value,))
        assert cur.fetchall() == _out(db, [(10 + k,)]), value
        cur.execute("SELECT a FROM t WHERE b = ? AND a < 10", [value])
        assert cur.fetchall() == [], value
    cur.execute("SELECT COUNT(*) FROM t")
    assert _count(cur) == len(ROWS) + len(INJECTIONS)


def test_python_values_become_host_values(db):
    cur = db.cursor()
    given = [(1, datetime.date(2024, 2, 29), "2024-02-29"),
             (2, datetime.datetime(2024, 2, 29, 13, 5, 9), "2024-02-29 13:05:09"),
             (3, datetime.time(7, 8, 9), "07:08:09"),
             (4, True, "1"), (5, 2.5, "2.5"), (6, 12345678901234, "12345678901234"),
             (7, dbapi.Binary(b"raw"), "raw")]
    for a, value, _ in given:
        cur.execute("INSERT INTO t VALUES (:a, :b)", {"a": a, "b": value})
    cur.execute("SELECT a, b FROM t ORDER BY a")
    assert cur.fetchall() == _out(db, [(a, text) for a, _, text in given])
    with pytest.raises(dbapi.InterfaceError):
        cur.execute("INSERT INTO t VALUES (?, ?)", [8, object()])
    with pytest.raises(dbapi.ProgrammingError):
        cur.execute("INSERT INTO t VALUES (?, ?)", "ab")  # a str is no sequence of values


# Parameters that do not fit the statement.
PARAMETER_FAULTS = [
    ("SELECT a FROM t WHERE a = :missing", {"other": 1}),
    ("SELECT a FROM t WHERE a = ? AND b = ?", [1]),
    ("SELECT a FROM t WHERE a = ?", None),
    ("SELECT a FROM t WHERE a = ?", {"a": 1}),
]


@pytest.mark.parametrize("sql,params", PARAMETER_FAULTS)
def test_parameters_that_do_not_fit_raise_programming_error(db, sql, params):
    cur = db.cursor()
    with pytest.raises(dbapi.ProgrammingError):
        cur.execute(sql, params)
    cur.execute("SELECT COUNT(*) FROM t")  # the cursor goes on working
    assert _count(cur) == 0


CUT_SQL = {"sqlite": "SELECT printf('%.*c', 40000, 'x'), 1",
           "postgresql": "SELECT repeat('x', 40000), 1",
           "mariadb": "SELECT REPEAT('x', 40000), 1"}


def test_a_value_fetch_cut_raises_data_error(engine, db):
    cur = db.cursor()
    cur.execute(CUT_SQL[engine.name])
    with pytest.raises(dbapi.DataError) as err:
        cur.fetchone()
    assert err.value.kind == codes.CUT
    cur.execute("SELECT 'whole', 2")
    assert _text([cur.fetchone()]) == [("whole", "2")]


# -- errors by kind --------------------------------------------------------------

# (what, SQL after the table t holds row 1, class, kind, engines)
ERRORS = [
    ("duplicate key", "INSERT INTO t VALUES (1, 'again')", dbapi.IntegrityError,
     codes.CONSTRAINT, None),
    ("NULL key", "INSERT INTO t VALUES (NULL, 'x')", dbapi.IntegrityError, codes.CONSTRAINT,
     ("postgresql", "mariadb")),
    ("no such table", "SELECT * FROM no_such_table", dbapi.ProgrammingError, codes.NO_OBJECT,
     None),
    ("no such column", "SELECT no_such_column FROM t", dbapi.ProgrammingError,
     codes.NO_OBJECT, None),
    ("syntax", "SELEKT 1", dbapi.ProgrammingError, codes.SYNTAX, None),
    ("out of range", "INSERT INTO t VALUES (99999999999999999999, 'x')", dbapi.DataError,
     codes.DATA, ("postgresql", "mariadb")),
    ("division by zero", "SELECT 1 / 0", dbapi.DataError, codes.DATA, ("postgresql",)),
]


@pytest.mark.parametrize("what,sql,cls,kind,engines", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_of_one_kind_raise_one_class_on_every_engine(engine, db, what, sql, cls, kind,
                                                            engines):
    if engines is not None and engine.name not in engines:
        pytest.skip("%s is no error on %s" % (what, engine.name))
    if engine.name == "mariadb" and what == "out of range":
        db.cursor().execute("SET SESSION sql_mode = 'STRICT_ALL_TABLES'")
    _fill(db, [(1, "first")])
    cur = db.cursor()
    with pytest.raises(cls) as err:
        cur.execute(sql)
        cur.fetchall()
    assert err.value.kind == kind
    assert err.value.code < 0 and err.value.text
    db.rollback()
    cur.execute("SELECT b FROM t")
    assert cur.fetchall() == [("first",)]


def test_a_thread_with_its_own_session_shares_it(session, tmp_path):
    conn = dbapi.connect("sqlite:" + str(tmp_path / "shared.db"))
    try:
        assert conn.session is session
        conn.cursor().execute("CREATE TABLE s (x TEXT)")
        conn.commit()
    finally:
        conn.close()
    assert not session._closed  # the host's session stays the host's


def test_fetches_mixed_across_batches_hand_out_every_row_once(engine, db):
    rows = [(k, "v%d" % k) for k in range(1, 2 * dbapi.Cursor.BATCH + 40)]
    _fill(db, rows)
    cur = db.cursor()
    cur.execute("SELECT a, b FROM t ORDER BY a")
    got = [cur.fetchone()]
    got += cur.fetchmany(7)
    for row in cur:
        got.append(row)
        if len(got) == dbapi.Cursor.BATCH + 3:
            break
    got += cur.fetchmany(dbapi.Cursor.BATCH)
    got += cur.fetchall()
    assert got == _out(db, rows)
    assert cur.fetchone() is None and cur.fetchall() == []


SERIES = ("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 150) "
          "SELECT k, CASE WHEN k = 100 THEN printf('%.*c', 40000, 'x') ELSE 'v' END FROM n")


def test_the_rows_before_a_cut_value_come_and_then_data_error(tmp_path):
    conn = dbapi.connect("sqlite:" + str(tmp_path / "cut.db"))
    try:
        cur = conn.cursor()
        cur.execute(SERIES)
        seen = []
        with pytest.raises(dbapi.DataError):
            for row in cur:
                seen.append(int(row[0]))
        assert seen == list(range(1, 100))
        assert int(cur.fetchone()[0]) == 101  # the cursor goes on after the cut row
        cur.execute(SERIES)
        with pytest.raises(dbapi.DataError):
            cur.fetchall()
    finally:
        conn.close()


def test_every_failure_code_with_a_name_has_a_kind():
    # A code added to the tables without a kind would fall to OTHER, and
    # its failures to the plain DatabaseError, on that engine alone.
    unkinded = [name for code, name in codes.known_codes().items()
                if code < 0 and codes.error_kind(code) == codes.OTHER
                and not name.endswith("_OTHER")]
    assert unkinded == []
    sqlite_codes = {codes.code_name(codes.CLI_E_ENGINE_BASE - k): codes.error_kind(
        codes.CLI_E_ENGINE_BASE - k) for k in range(1, 29)}
    assert sqlite_codes["SQLITE_CONSTRAINT"] == codes.CONSTRAINT
    assert sqlite_codes["SQLITE_BUSY"] == codes.CONFLICT
    assert sqlite_codes["SQLITE_INTERRUPT"] == codes.INTERRUPTED
    # SQLite's general code by the SQLSTATE line of its text.
    assert codes.error_kind(-1101, "no such table: x\nSQLSTATE: 42S02") == codes.NO_OBJECT
    assert codes.error_kind(-1101, "integer overflow\nSQLSTATE: 22003") == codes.DATA
    assert codes.error_kind(-1101, 'near "SELEKT": syntax error\nSQLSTATE: 42000') == codes.SYNTAX
    assert codes.error_kind(codes.HLI_NOTFOUND) is None


FALLBACK = r"""
import sys
from tarvix import dbapi, session
db = dbapi.connect("sqlite:" + sys.argv[1])
cur = db.cursor()
cur.execute("CREATE TABLE f (i INTEGER, r REAL, s TEXT)")
cur.executemany("INSERT INTO f VALUES (?, ?, ?)", [(1, 2.5, "x"), (None, -1.0, "7")])
print(session.row_loop(), db.converts, cur.rowcount)
cur.execute("SELECT i, r, s FROM f")
print(repr(cur.fetchall()), [d[1] == dbapi.STRING for d in cur.description])
"""


def test_reals_read_as_the_engine_wrote_them(engine, db):
    """A real becomes exactly the float its text reads as, whatever form
    the engine writes it in (short decimals, long ones, exponents)."""
    rng = random.Random(7)
    reals = [0.25, -0.5, 1e15, 123456789012345.0, 0.1, 1 / 3, -2.5e-12, 9.999999999999999e22,
             1e23, 1e-300] + [rng.uniform(-1e6, 1e6) for _ in range(40)] + \
        [round(rng.uniform(-1e4, 1e4), rng.randint(0, 6)) for _ in range(40)]
    cur = db.cursor()
    cur.execute("CREATE TABLE reals (k INTEGER PRIMARY KEY, r DOUBLE PRECISION)")
    cur.executemany("INSERT INTO reals VALUES (?, ?)", list(enumerate(reals)))
    db.commit()
    cur.execute("SELECT r FROM reals ORDER BY k")
    got = [row[0] for row in cur]
    text = dbapi.connect(engine.text, engine.user, engine.password, convert=False)
    engine.made.append(text)
    other = text.cursor()
    for sql in engine.setup:
        other.execute(sql)
    other.execute("SELECT r FROM reals ORDER BY k")
    written = [row[0] for row in other]
    assert got == ([float(t) for t in written] if db.converts else written)


def test_through_ctypes_alone_values_are_text_and_counts_unknown(tmp_path):
    env = dict(os.environ, TARVIX_PURE_PYTHON="1")
    done = subprocess.run([sys.executable, "-c", FALLBACK, str(tmp_path / "f.db")], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "ctypes False -1", "[('1', '2.5', 'x'), (None, '-1.0', '7')] [True, True, True]"]
