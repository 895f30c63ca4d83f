"""The two row loops of Session.rows, the one in C (_rows.c, built by the
package's build backend) and the ctypes one, give the same rows: NULLs,
empty texts, UTF-8 of every width, undecodable bytes, values wider than
any first buffer, cut values (refused, or taken with accept_cut), and a
failure of the library in the middle.  In `make test` the package is
installed with the C loop (TARV_EXPECT_C_ROWS): its absence fails there."""

import gc
import os
import weakref

import pytest

import tarvix
import tarvix.session as session_module
from tarvix import codes

VALUES = [(1, "plain"), (2, None), (3, ""), (4, "Grüße, 世界 😀"), (5, b"\xff\xfe raw"),
          (6, "w" * 5000), (7, "x" * 32767)]


@pytest.fixture(params=["c", "ctypes"])
def loop(request, monkeypatch):
    if request.param == "c":
        if session_module._rows is None:
            if os.environ.get("TARV_EXPECT_C_ROWS"):
                pytest.fail("the package was installed without its row loop in C")
            pytest.skip("the row loop in C is not built (a run from the sources)")
    else:
        monkeypatch.setattr(session_module, "_rows", None)
    return request.param


@pytest.fixture
def table(sqlite):
    s = sqlite
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER, b TEXT)")
    s.prepare("ins", "INSERT INTO t VALUES (?, ?)")
    for row in VALUES:
        s.run("ins", row)
    s.execute("COMMIT")
    return s


def _expected():
    out = []
    for a, b in VALUES:
        if isinstance(b, bytes):
            b = b.decode("utf-8", "surrogateescape")
        out.append((str(a), b))
    return out


def test_both_loops_read_every_value_exactly(table, loop):
    rows = table.query("SELECT a, b FROM t ORDER BY a")
    assert rows.columns == ("a", "b")
    assert list(rows) == _expected()
    assert rows.truncated == 0
    assert list(rows) == []


def test_both_loops_refuse_or_take_a_cut_value(table, loop):
    wide = "SELECT 1, printf('%.*c', 40000, 'x') UNION ALL SELECT 2, 'after' ORDER BY 1"
    rows = table.query(wide)
    with pytest.raises(tarvix.CutValue) as err:
        next(rows)
    assert err.value.code == codes.CLI_WARN_TRUNCATED
    assert next(rows) == ("2", "after")  # the cursor went on past the cut row
    taken = table.query(wide, accept_cut=True)
    got = list(taken)
    assert [(a, len(b)) for a, b in got] == [("1", 32767), ("2", 5)]
    assert taken.truncated == 1


def test_both_loops_raise_the_librarys_failure(table, loop):
    rows = table.query("SELECT a FROM t ORDER BY a")
    assert next(rows) == ("1",)
    table.execute("CLOSE tarvix_rows")
    with pytest.raises(tarvix.TarvixError) as err:
        next(rows)
    assert err.value.code < 0 and err.value.text


SERIES = ("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 150) "
          "SELECT k, CASE WHEN k = 100 THEN printf('%.*c', 40000, 'x') ELSE 'v' || k END FROM n")


def test_take_hands_out_the_rows_before_a_cut_one_and_then_raises(sqlite, loop):
    rows = sqlite.query(SERIES)
    got = rows.take(60)
    assert [r[0] for r in got] == [str(k) for k in range(1, 61)]
    got = rows.take(60)  # meets the cut row 100: the 39 before it first
    assert [r[0] for r in got] == [str(k) for k in range(61, 100)]
    with pytest.raises(tarvix.CutValue):
        rows.take(60)
    rest = rows.take(1000)
    assert [r[0] for r in rest] == [str(k) for k in range(101, 151)]
    assert rows.take(10) == [] and list(rows) == []
    taken = sqlite.query(SERIES, accept_cut=True)
    every = taken.take(1000)
    assert len(every) == 150 and len(every[99][1]) == 32767 and taken.truncated == 1


def test_rows_left_mid_iteration_are_freed(table, loop):
    # The loop in C holds its rows' settle(), and so its rows: the pair
    # is a cycle that the collector must see through.
    rows = table.query("SELECT a, b FROM t ORDER BY a")
    for row in rows:
        break
    assert row == ("1", "plain")
    gone = weakref.ref(rows)
    del rows
    gc.collect()
    assert gone() is None
