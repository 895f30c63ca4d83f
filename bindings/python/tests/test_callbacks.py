"""The callbacks under stress: a mapping that raises, a callback that runs
a command, and the garbage collector running between and inside calls
while the library holds what the callbacks handed out."""

import gc
import sqlite3

import pytest

import tarvix
from tarvix import codes


class Faulty(dict):
    """Variables whose reads or writes of one name raise."""

    def __init__(self, name, exc, on="get"):
        super().__init__()
        self.name, self.exc, self.on = name, exc, on

    def __getitem__(self, key):
        if self.on == "get" and key == self.name:
            raise self.exc
        return super().__getitem__(key)

    def __setitem__(self, key, value):
        if self.on == "set" and key == self.name:
            raise self.exc
        super().__setitem__(key, value)


def _connect(s, tmp_path):
    s.variables["db"] = "sqlite:" + str(tmp_path / "cb.db")
    s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER, b TEXT)")
    s.execute("EXECUTE IMMEDIATE INSERT INTO t VALUES (1, 'one'), (2, 'two')")
    s.execute("COMMIT")
    s.execute("PREPARE ins FROM INSERT INTO t VALUES (:a, :b)")
    s.execute("PREPARE q FROM SELECT a, b FROM t ORDER BY a")
    s.execute("DECLARE k CURSOR FOR q")
    s.execute("OPEN k")


RAISING = [
    # (where, exception, command, code the command answers, cause type)
    ("get", RuntimeError("boom"), "EXECUTE ins USING :a, :b",
     codes.HOST_CALLBACK_FAILED, RuntimeError),
    ("get", KeyError("b"), "EXECUTE ins USING :a, :b",
     codes.HOST_UNSET_VARIABLE, KeyError),
    ("get", ValueError("bad"), "PREPARE other FROM :b",
     codes.HOST_CALLBACK_FAILED, ValueError),
    # An integer read from a host variable fails as a syntax error.
    ("get", RuntimeError("n"), "FETCH ABSOLUTE :b k", codes.HLI_SYNTAX, RuntimeError),
    ("set", RuntimeError("full"), "FETCH k INTO :a, :b",
     codes.HOST_CALLBACK_FAILED, RuntimeError),
]


@pytest.mark.parametrize("where,exc,command,code,cause", RAISING,
                         ids=[r[2] + " " + r[0] for r in RAISING])
def test_a_raising_mapping_fails_the_command_and_nothing_else(
        tmp_path, where, exc, command, code, cause):
    variables = Faulty("b", exc, on=where)
    variables.update(a="3")
    with tarvix.Session(variables) as s:
        _connect(s, tmp_path)
        with pytest.raises(tarvix.CallbackError) as err:
            s.execute(command)
        assert err.value.code == code
        assert isinstance(err.value.__cause__, cause)
        assert "'b'" in err.value.text
        # Nothing half done stays behind, and the session goes on.
        variables.name = None
        s.execute("PREPARE c FROM SELECT count(*) FROM t")
        s.execute("DECLARE n CURSOR FOR c")
        s.execute("OPEN n")
        s.execute("FETCH n INTO :count")
        assert variables["count"] == "2"
        s.execute("CLOSE k")
        s.execute("OPEN k")
        assert s.execute("FETCH k INTO :a, :b") == 0
        assert (variables["a"], variables["b"]) == ("1", "one")


def test_keyboard_interrupt_in_a_callback_comes_through_as_it_is(tmp_path):
    variables = Faulty("b", KeyboardInterrupt(), on="set")
    with tarvix.Session(variables) as s:
        _connect(s, tmp_path)
        with pytest.raises(KeyboardInterrupt):
            s.execute("FETCH k INTO :a, :b")
        variables.name = None
        assert s.execute("FETCH k INTO :a, :b") == 0
        assert variables["a"] == "2"  # the interrupted fetch had moved the cursor


def test_a_command_run_from_a_callback_is_refused(tmp_path):
    class Nested(dict):
        def __init__(self):
            super().__init__()
            self.session, self.seen = None, []

        def __setitem__(self, key, value):
            if key == "b":
                try:
                    self.session.execute("CLOSE k")
                except tarvix.TarvixError as e:
                    self.seen.append(e.code)
                # Reading the current row from a callback is allowed.
                self.seen.append(self.session.field("k", 1))
            super().__setitem__(key, value)

    variables = Nested()
    with tarvix.Session(variables) as s:
        variables.session = s
        _connect(s, tmp_path)
        assert s.execute("FETCH k INTO :a, :b") == 0
        assert variables.seen == [codes.HLI_NESTED_CALL, "one"]
        assert s.execute("FETCH k INTO :a, :b") == 0  # k is still open
        assert variables["b"] == "two"


class Collecting(dict):
    """Variables that make fresh values on every read and run the garbage
    collector as they hand them out."""

    def __getitem__(self, key):
        value = super().__getitem__(key)
        if isinstance(value, str):
            value = "".join(list(value))  # a new object, referenced only here
        gc.collect()
        return value


def test_values_handed_out_stay_alive_while_the_library_reads_them(tmp_path):
    # PREPARE ... FROM :v and EXECUTE IMMEDIATE :v hand the host's own text
    # to the database after the callback has returned.
    variables = Collecting()
    big = "y" * 300000
    with tarvix.Session(variables) as s:
        variables["db"] = "sqlite:" + str(tmp_path / "gc.db")
        s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
        variables["sql"] = "CREATE TABLE t (a INTEGER, b TEXT)"
        s.execute("EXECUTE IMMEDIATE :sql")
        variables["sql"] = "INSERT INTO t VALUES (1, '%s')" % big
        s.execute("EXECUTE IMMEDIATE :sql")
        gc.collect()
        variables["sql"] = "SELECT a, length(b), substr(b, 1, 3) FROM t"
        s.execute("PREPARE q FROM :sql")
        gc.collect()
        s.execute("DECLARE k CURSOR FOR q")
        s.execute("OPEN k")
        rows = list(s.rows("k"))
        assert len(rows) == 1
        assert rows == [("1", "300000", "yyy")]


def test_a_dropped_session_leaves_its_callbacks_safe_and_the_connection(tmp_path):
    s = tarvix.Session({"db": "sqlite:" + str(tmp_path / "drop.db"), "cur": "k"})
    s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
    del s
    gc.collect()
    # The library still holds the dropped session's callbacks: called, they
    # answer a failure (rather than jump into freed memory).
    assert tarvix.load().tarvexec(b"CLOSE :cur") == codes.HOST_CALLBACK_FAILED
    # The next session of the thread finds the connection in place.
    with tarvix.Session() as s2:
        s2.execute("PREPARE q FROM SELECT 6 * 7")
        s2.execute("DECLARE k CURSOR FOR q")
        s2.execute("OPEN k")
        s2.execute("FETCH k INTO :x")
        assert s2.variables["x"] == "42"
