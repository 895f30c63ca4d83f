"""A Session on SQLite files: host variables in both directions, NULLs,
Unicode, results and errors, the thread's one session, and what close()
leaves behind."""

import sqlite3
import threading
from collections import UserDict

import pytest

import tarvix
from tarvix import codes


def _table(s, values):
    """Table t (a, b) filled through EXECUTE ... USING from host variables."""
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER, b TEXT)")
    s.execute("PREPARE ins FROM INSERT INTO t VALUES (:a, :b)")
    for a, b in values:
        s.variables["a"], s.variables["b"] = a, b
        assert s.execute("EXECUTE ins USING :a, :b") == 0
    s.execute("COMMIT")


def _stored(s):
    """What the file holds, read by sqlite3 beside the library."""
    with sqlite3.connect(s.variables["db_path"]) as db:
        db.text_factory = bytes
        return db.execute("SELECT a, b FROM t ORDER BY a").fetchall()


VALUES = [
    (1, "plain"),
    (2, None),                       # NULL
    (3, ""),                         # empty, not NULL
    (4, "Grüße, 世界 😀"),            # UTF-8 of several widths
    (5, "tab\tand\r\nlines"),
    (6, b"\xff\xfe not UTF-8"),      # bytes as they are
    (7, "x" * 5000),                 # longer than any first buffer
]


def test_host_values_reach_the_database_as_given(sqlite):
    _table(sqlite, VALUES)
    expected = []
    for a, b in VALUES:
        stored = None if b is None else (b if isinstance(b, bytes) else b.encode())
        expected.append((a, stored))
    assert _stored(sqlite) == expected


def test_fetch_into_stores_values_nulls_and_indicators(sqlite):
    _table(sqlite, VALUES)
    s, v = sqlite, sqlite.variables
    s.execute("PREPARE q FROM SELECT a, b FROM t ORDER BY a")
    s.execute("DECLARE k CURSOR FOR q")
    s.execute("OPEN k")
    got = []
    while s.execute("FETCH k INTO :x, :y:yi") != codes.HLI_NOTFOUND:
        got.append((v["x"], v["y"], v["yi"]))
    s.execute("CLOSE k")
    expected = []
    for a, b in VALUES:
        if isinstance(b, bytes):  # undecodable bytes come back as they went
            b = b.decode("utf-8", "surrogateescape")
        expected.append((str(a), b, "-1" if b is None else "0"))
    assert got == expected
    # The undecodable value goes back to the database byte for byte.
    v["a"], v["b"] = 8, got[5][1]
    s.execute("EXECUTE ins USING :a, :b")
    s.execute("COMMIT")
    assert _stored(s)[-1] == (8, b"\xff\xfe not UTF-8")


def test_any_mutable_mapping_holds_the_variables(tmp_path):
    class Recording(UserDict):
        def __init__(self):
            super().__init__()
            self.reads = []

        def __getitem__(self, key):
            self.reads.append(key)
            return super().__getitem__(key)

    variables = Recording()
    variables["db"] = "sqlite:" + str(tmp_path / "m.db")
    with tarvix.Session(variables) as s:
        s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
        s.execute("PREPARE q FROM SELECT 41 + 1")
        s.execute("DECLARE k CURSOR FOR q")
        s.execute("OPEN k")
        s.execute("FETCH k INTO :answer")
    assert variables.reads == ["db"]
    assert variables["answer"] == "42"
    with pytest.raises(TypeError):
        tarvix.Session(variables=[("a", "b")])


def test_values_that_cannot_be_handed_over_are_refused(sqlite):
    _table(sqlite, [])
    for value in ([1], "a\0b", b"\0"):
        sqlite.variables["a"], sqlite.variables["b"] = 1, value
        with pytest.raises(tarvix.CallbackError) as err:
            sqlite.execute("EXECUTE ins USING :a, :b")
        assert err.value.code == codes.HOST_CALLBACK_FAILED
        assert isinstance(err.value.__cause__, (TypeError, ValueError))
    sqlite.execute("COMMIT")
    assert _stored(sqlite) == []


def test_a_command_with_a_nul_is_refused_before_the_library_sees_it(sqlite):
    _table(sqlite, [(1, "keep"), (2, "keep")])
    # Cut at the NUL this would delete every row.
    with pytest.raises(ValueError):
        sqlite.execute("EXECUTE IMMEDIATE DELETE FROM t\0 WHERE a = 1")
    sqlite.execute("COMMIT")
    assert len(_stored(sqlite)) == 2


def test_negative_results_raise_with_code_name_and_text(sqlite):
    cases = [
        ("FETCH nosuch INTO :x", codes.HLI_NO_CURSOR, "HLI_NO_CURSOR", "no cursor"),
        ("EXECUTE nosuch", codes.HLI_NO_STATEMENT, "HLI_NO_STATEMENT", "statement"),
        ("CLOSE", codes.HLI_SYNTAX, "HLI_SYNTAX", "could not be read"),
        ("EXECUTE IMMEDIATE SELEKT 1", None, "SQLITE_ERROR", "syntax"),
    ]
    for command, code, name, text in cases:
        with pytest.raises(tarvix.TarvixError) as err:
            sqlite.execute(command)
        e = err.value
        if code is not None:
            assert e.code == code
        assert e.code < 0 and e.name == name and text in e.text, command
        assert str(e).startswith("%d %s: " % (e.code, name))
        assert sqlite.last_error() == (e.code, e.text)


def test_positive_results_are_returned(sqlite):
    _table(sqlite, [(1, "only")])
    s = sqlite
    s.execute("PREPARE q FROM SELECT b FROM t")
    s.execute("DECLARE k CURSOR FOR q")
    s.execute("OPEN k")
    assert s.execute("FETCH k INTO :b") == 0
    assert s.execute("FETCH k INTO :b") == codes.HLI_NOTFOUND
    assert s.last_error()[0] == codes.HLI_NOTFOUND
    s.execute("CLOSE k")
    s.execute("OPEN k")
    code, text = s.query_to_mem("k", 4)
    assert (code, text) == (codes.HLI_BUFFER_FULL, "")


def test_callbacks_come_back_after_the_last_disconnect(tmp_path):
    # The library releases the thread's session, callbacks and all, with
    # its last connection; the Session registers them again.
    with tarvix.Session() as s:
        for round_ in range(2):
            s.variables["db"] = "sqlite:" + str(tmp_path / ("r%d.db" % round_))
            s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")  # GET
            s.execute("PREPARE q FROM SELECT 'round %d'" % round_)
            s.execute("DECLARE k CURSOR FOR q")
            s.execute("OPEN k")
            s.execute("FETCH k INTO :got")  # SET
            assert s.variables["got"] == "round %d" % round_
            s.execute("STOP USING DATABASE")
        with pytest.raises(tarvix.TarvixError) as err:
            s.execute("COMMIT")
        assert err.value.code == codes.HLI_NOT_CONNECTED


def test_one_open_session_per_thread_used_by_its_thread_only(session):
    with pytest.raises(RuntimeError):
        tarvix.Session()
    errors = []

    def other():
        try:
            session.execute("COMMIT")
        except RuntimeError as e:
            errors.append(e)

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert len(errors) == 1
    session.close()
    tarvix.Session().close()  # the thread may open the next one


def test_close_rolls_back_and_drops_the_connections(tmp_path):
    path = str(tmp_path / "c.db")
    s = tarvix.Session({"db": "sqlite:" + path})
    s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER)")
    s.execute("COMMIT")
    s.execute("EXECUTE IMMEDIATE INSERT INTO t VALUES (1)")
    s.close()
    s.close()
    with pytest.raises(RuntimeError):
        s.execute("COMMIT")
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT count(*) FROM t").fetchone() == (0,)
    with tarvix.Session() as fresh:  # the thread's library session starts afresh
        with pytest.raises(tarvix.TarvixError) as err:
            fresh.execute("COMMIT")
        assert err.value.code == codes.HLI_NOT_CONNECTED
