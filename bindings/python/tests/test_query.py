"""Queries and statements that take values (Session.query, open, run,
prepare): a mapping for named markers, a sequence for markers in order,
the values handed over as host values (never SQL text) on SQLite and
PostgreSQL; rows of a value FETCH cut; what a with block keeps."""

import sqlite3

import pytest

import tarvix
from tarvix import codes

STORED = [(1, "plain"), (2, None), (3, "' OR 1=1 --"), (4, "x' OR 'a'='a"), (5, "Grüße")]


@pytest.fixture(params=["sqlite", "postgres"])
def filled(request):
    """A session on either engine with table t (a, b) holding STORED."""
    s = request.getfixturevalue(request.param)
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)")
    s.prepare("ins", "INSERT INTO t VALUES (?, ?)")
    for row in STORED:
        s.run("ins", row)
    s.execute("COMMIT")
    return s


# (SQL, parameters, the rows it finds)
QUERIES = [
    ("SELECT a FROM t WHERE b = :b", {"b": "' OR 1=1 --"}, [("3",)]),
    ("SELECT a FROM t WHERE b = ?", ["x' OR 'a'='a"], [("4",)]),
    ("SELECT a FROM t WHERE b = ?", ["' OR 1=1 --' AND a = 1"], []),
    ("SELECT a FROM t WHERE a = :k OR a = :k + 1 ORDER BY a", {"k": 1}, [("1",), ("2",)]),
    ("SELECT a FROM t WHERE a > ? AND a < ? ORDER BY a", (1, 4), [("2",), ("3",)]),
    ("SELECT a FROM t WHERE a = :a AND b = :b", [5, "Grüße"], [("5",)]),  # named, in order
    ("SELECT COALESCE(b, 'null') FROM t WHERE a = :a", {":a": 2}, [("null",)]),
    ("SELECT a FROM t WHERE b IS NULL AND CAST(:n AS TEXT) IS NULL", {"n": None}, [("2",)]),
]


@pytest.mark.parametrize("sql,params,found", QUERIES)
def test_query_takes_values_as_host_values(filled, sql, params, found):
    rows = filled.query(sql, params)
    assert list(rows) == found
    # Nothing the query did reached the table.
    assert [r[0] for r in filled.query("SELECT COUNT(*) FROM t")] == [str(len(STORED))]


def test_a_reopened_cursor_takes_its_new_values(filled):
    s = filled
    s.prepare("q", "SELECT b FROM t WHERE a = :a")
    s.execute("DECLARE k CURSOR FOR q")
    s.variables["a"] = 1  # the host's own variable of that name
    for a, b in STORED:
        s.open("k", {"a": a})
        assert list(s.rows("k")) == [(b,)]
        s.execute("CLOSE k")
    # The values were given for the command alone: OPEN without them reads
    # the host's variable again.
    s.open("k")
    assert list(s.rows("k")) == [("plain",)]
    assert s.variables["a"] == 1
    assert not [name for name in s.variables if name.startswith("tarvix")]


def test_run_changes_rows_with_values(filled):
    s = filled
    s.prepare("upd", "UPDATE t SET b = :b WHERE a = :a")
    s.run("upd", {"a": 1, "b": "'; DELETE FROM t; --"})
    s.execute("COMMIT")
    assert list(s.query("SELECT a, b FROM t WHERE a <= 2 ORDER BY a")) == [
        ("1", "'; DELETE FROM t; --"), ("2", None)]


# (SQL, parameters, the exception, its code, what its text names)
FAULTS = [
    ("SELECT a FROM t WHERE a = :missing", {"other": 1}, tarvix.CallbackError,
     codes.HOST_UNSET_VARIABLE, "host variable 'missing' is not set"),
    ("SELECT a FROM t WHERE a = ? AND b = ?", [1], tarvix.TarvixError, codes.HLI_BAD_HOSTVAR,
     "fewer host variables"),
    ("SELECT a FROM t WHERE a = ?", {"a": 1}, tarvix.CallbackError, codes.HOST_UNSET_VARIABLE,
     "host variable '' is not set"),
]


@pytest.mark.parametrize("sql,params,exc,code,text", FAULTS)
def test_values_that_do_not_fit_the_statement_are_refused(filled, sql, params, exc, code, text):
    with pytest.raises(exc) as err:
        filled.query(sql, params)
    assert err.value.code == code
    assert text in str(err.value)


@pytest.mark.parametrize("params", ["ab", b"ab", 5, {1: "x"}])
def test_parameters_of_the_wrong_shape_are_refused_before_the_library(sqlite, params):
    with pytest.raises(TypeError):
        sqlite.query("SELECT ?", params)


def test_a_value_fetch_cut_raises_unless_accepted(sqlite):
    s = sqlite
    wide = "SELECT printf('%.*c', 40000, 'x'), 'next'"
    with pytest.raises(tarvix.CutValue) as err:
        list(s.query(wide))
    assert err.value.code == codes.CLI_WARN_TRUNCATED
    rows = s.query(wide, accept_cut=True)
    got = list(rows)
    assert [(len(a), b) for a, b in got] == [(32767, "next")]
    assert rows.truncated == 1


def _count(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT COUNT(*) FROM t").fetchone()[0]


def test_a_with_block_commits_when_it_ends_cleanly(tmp_path):
    path = str(tmp_path / "kept.db")
    with tarvix.Session() as s:
        s.variables["db"] = "sqlite:" + path
        s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
        s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER)")
        s.execute("EXECUTE IMMEDIATE INSERT INTO t VALUES (1)")
    assert _count(path) == 1
    with pytest.raises(RuntimeError):
        with tarvix.Session() as s:
            s.variables["db"] = "sqlite:" + path
            s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
            s.execute("EXECUTE IMMEDIATE INSERT INTO t VALUES (2)")
            raise RuntimeError("the block fails")
    assert _count(path) == 1
    with tarvix.Session() as s:
        pass  # no connection: nothing to commit, no error
