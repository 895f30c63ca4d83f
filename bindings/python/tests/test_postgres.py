"""The same host on the run's private PostgreSQL server: host variables in
both directions (PostgreSQL's parameters are $1, $2 ...), NULLs, Unicode,
rows, and the server's errors by name."""

import pytest

import tarvix
from tarvix import codes

VALUES = [(1, "plain"), (2, None), (3, ""), (4, "Grüße, 世界 😀"), (5, "q'uote\ttab"),
          (6, "z" * 4000)]


@pytest.fixture
def table(postgres):
    s = postgres
    s.execute("EXECUTE IMMEDIATE CREATE TABLE t (a integer PRIMARY KEY, b text)")
    s.execute("PREPARE ins FROM INSERT INTO t VALUES ($1, $2)")
    for a, b in VALUES:
        s.variables.update(a=a, b=b)
        s.execute("EXECUTE ins USING :a, :b")
    s.execute("COMMIT")
    return s


def test_values_both_ways(table):
    s, v = table, table.variables
    s.execute("PREPARE q FROM SELECT a, b, b IS NULL FROM t ORDER BY a")
    s.execute("DECLARE k CURSOR FOR q")
    s.execute("OPEN k")
    got = []
    while s.execute("FETCH k INTO :x, :y:yi, :isnull") != codes.HLI_NOTFOUND:
        got.append((v["x"], v["y"], v["yi"], v["isnull"]))
    assert got == [(str(a), b, "-1" if b is None else "0", "t" if b is None else "f")
                   for a, b in VALUES]
    s.execute("CLOSE k")
    s.execute("OPEN k")
    rows = s.rows("k")
    assert rows.columns[:2] == ("a", "b")
    assert [r[:2] for r in rows] == [(str(a), b) for a, b in VALUES]


def test_server_errors_carry_their_names(table):
    s = table
    s.variables.update(a=1, b="again")
    with pytest.raises(tarvix.TarvixError) as err:
        s.execute("EXECUTE ins USING :a, :b")
    assert err.value.name == "CLI_E_PG_UNIQUE"
    assert err.value.text
    s.execute("ROLLBACK")
    with pytest.raises(tarvix.TarvixError) as err:
        s.execute("EXECUTE IMMEDIATE SELECT * FROM missing_table")
    assert err.value.name == "CLI_E_PG_NO_TABLE"
    s.execute("ROLLBACK")
