"""Reading rows: Session.rows (exact values, None for NULL), Session.pages
(query to memory, whose buffer grows for a row wider than it), field and
column-name access that grow their buffer, and cursor names that need
quotes in the FETCH commands built for them."""

import pytest

import tarvix
from tarvix import codes

WIDE = "w" * 3000  # wider than the first buffers below


@pytest.fixture
def fruit(sqlite):
    s = sqlite
    s.execute("EXECUTE IMMEDIATE CREATE TABLE fruit (id INTEGER, name TEXT, note TEXT)")
    rows = [(1, "apple", "red"), (2, "banana", None), (3, "cherry", ""),
            (4, "tab\tand\r\nrows", "x"), (5, "wide", WIDE)]
    s.execute("PREPARE ins FROM INSERT INTO fruit VALUES (:i, :n, :t)")
    for i, n, t in rows:
        s.variables.update(i=i, n=n, t=t)
        s.execute("EXECUTE ins USING :i, :n, :t")
    s.execute("COMMIT")
    s.execute("PREPARE q FROM SELECT id, name, note FROM fruit ORDER BY id")
    return s, [(str(i), n, t) for i, n, t in rows]


def _open(s, cursor="k"):
    s.execute("DECLARE %s CURSOR FOR q" % tarvix.quote(cursor))
    s.execute("OPEN %s" % tarvix.quote(cursor))


def test_rows_are_exact_with_none_for_null(fruit):
    s, expected = fruit
    _open(s)
    rows = s.rows("k")
    assert rows.columns == ("id", "name", "note")
    assert list(rows) == expected
    assert rows.truncated == 0
    assert list(rows) == []  # an ended iterator stays ended


def test_rows_go_on_from_where_the_cursor_stands(fruit):
    s, expected = fruit
    _open(s)
    s.execute("FETCH ABSOLUTE 2 k")
    assert list(s.rows("k")) == expected[2:]
    with pytest.raises(tarvix.TarvixError) as err:
        s.rows("nosuch")
    assert err.value.code == codes.HLI_NO_CURSOR


@pytest.mark.parametrize("cursor", ["a", "r", "two words", "it's", ":colon"])
def test_rows_of_cursors_whose_names_need_quotes(fruit, cursor):
    # 'a' and 'r' would read as ABSOLUTE and RELATIVE, the others as
    # several words, a quoted string or a host variable.
    s, expected = fruit
    _open(s, cursor)
    assert list(s.rows(cursor)) == expected


def test_field_and_column_name_grow_their_buffer(fruit):
    s, _ = fruit
    _open(s)
    s.execute("FETCH ABSOLUTE 5 k")
    assert s.field("k", 2) == WIDE
    assert s.field("k", 0) == "5"
    assert s.column_name("k", 1) == "name"
    s.execute("FETCH ABSOLUTE 2 k")
    assert s.field("k", 2) is None
    with pytest.raises(tarvix.TarvixError) as err:
        s.field("k", 3)
    assert err.value.code == codes.HLI_NO_SUCH_COLUMN


def test_a_row_wider_than_the_buffer_is_refused_alike_on_every_call(fruit):
    # Query to memory leaves the cursor on the row that does not fit and
    # writes nothing; only a larger buffer reads it.
    s, _ = fruit
    _open(s)
    s.execute("FETCH ABSOLUTE 4 k")
    for _ in range(3):
        assert s.query_to_mem("k", 200) == (codes.HLI_BUFFER_FULL, "")
    code, text = s.query_to_mem("k", 8000)
    assert code == codes.HLI_OK
    assert text == "5\twide\t%s\r\n" % WIDE


@pytest.mark.parametrize("size", [1, 16, 64, 5000])
def test_pages_grow_for_a_row_wider_than_the_buffer(fruit, size, monkeypatch):
    s, expected = fruit
    _open(s)
    calls = []
    one_call = s.query_to_mem

    def counted(*args, **kwargs):
        calls.append(args[1])
        # Growing by doubling needs a dozen calls here; a loop on the same
        # size would go on for ever.
        assert len(calls) < 40, "query to memory called again and again: %r" % calls[-5:]
        return one_call(*args, **kwargs)

    monkeypatch.setattr(s, "query_to_mem", counted)
    pages = list(s.pages("k", names=True, size=size))
    text = "".join(pages)
    lines = ["\t".join(c or "" for c in row) for row in [("id", "name", "note")] + expected]
    assert text == "\r\n".join(lines) + "\r\n"
    assert pages[0].startswith("id\tname\tnote\r\n")  # the names once, first
    assert text.count("id\tname\tnote") == 1
    # The cursor has been read to its end.
    assert s.execute("FETCH k") == codes.HLI_NOTFOUND


def test_pages_with_delimiters_of_ones_own(fruit):
    s, expected = fruit
    _open(s)
    text = "".join(s.pages("k", column_delimiter="|", row_delimiter="\n", size=32))
    assert text.splitlines()[0] == "1|apple|red"
    assert text.splitlines()[-1] == "5|wide|" + WIDE
