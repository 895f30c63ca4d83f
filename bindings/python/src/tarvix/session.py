"""A thread's session with libtarvcalt: its host variables, its callbacks,
the commands it runs and the rows it reads.

The library keeps one session per calling thread and calls the host back
on that thread, in the middle of the export that runs a command: GET to
read a host variable (:name in a command), SET to store one (FETCH ...
INTO).  A Session stands for the calling thread's library session.  It
keeps the host variables in a mapping (None is NULL), registers its two
callbacks before every command (the library forgets them when the last
connection is dropped), and keeps alive what the library may still read:
the callback objects for as long as they are registered on the thread,
and every value handed out by GET until the export that asked for it has
returned.

Results: a negative code raises TarvixError (code, name, the library's
text); zero and positive codes (HLI_NOTFOUND, HLI_TRUNCATED,
HLI_BUFFER_FULL, a warning) are returned.  An exception in the mapping
(a missing variable, a value of the wrong type, anything the mapping
raises) never crosses the library: the callback answers a negative code,
which stops the command, and once the export has returned the Session
raises CallbackError with the mapping's exception as its cause.
"""

from __future__ import annotations

import ctypes
import numbers
import os
import threading
import weakref
from collections.abc import Iterator, Mapping, MutableMapping, Sequence
from typing import Any, Optional, Union

# What a command takes as its values: a mapping by name, a sequence in order.
Values = Optional[Union[Mapping[str, Any], Sequence[Any]]]

from . import _library
from .codes import (CLI_E_CURSOR_NOT_OPEN, CLI_E_NO_CURSOR, CLI_WARN_TRUNCATED, HLI_NO_CURSOR,
                    HLI_BUFFER_FULL, HLI_NO_SUCH_COLUMN, HLI_NOTFOUND,
                    HLI_TRUNCATED, HOST_CALLBACK_FAILED, HOST_UNSET_VARIABLE,
                    HLI_NOT_CONNECTED, code_name)

# Names of cursors, statements and host variables: at most 30 characters;
# a quoted name keeps 29.
NAME_MAX = 30
# Query to memory's buffer never grows past what a 32-bit size can say.
_SIZE_MAX = 2**31 - 1
_TEXT_SIZE = 1024
# The host variable that hands a statement's text to PREPARE ... FROM, and
# the ones that hand a sequence of values to USING, one a value.
_TEXT_VARIABLE = "tarvix_text"
_VALUE_VARIABLE = "tarvix_%d"
# query()'s own statement, when no name is given.
_QUERY_STATEMENT = "tarvix_query"

_thread_state = threading.local()

# The row loop in C (tarvix._native), when the package was built with it;
# it reads the rows of the interface built into it, so it runs only when
# that is the interface loaded (not a library named by TARVCALT_LIBRARY).
_rows = _library.native


def row_loop() -> str:
    """"c" when rows are read by the row loop in C, "ctypes" otherwise."""
    if _rows is None:
        return "ctypes"
    lib = _library.load()
    return "c" if isinstance(lib, _library.BuiltIn) else "ctypes"


def native(session: "Session"):
    """The module in C whose interface `session` runs on, or None."""
    lib = session._lib
    return lib.native if isinstance(lib, _library.BuiltIn) else None


class TarvixError(Exception):
    """A negative result: `code`, its `name` (HLI_NO_CURSOR ...) and the
    library's `text` for it."""

    def __init__(self, code, text):
        self.code = code
        self.name = code_name(code)
        self.text = text
        super().__init__("%d %s: %s" % (code, self.name, text))


class CutValue(TarvixError):
    """FETCH cut a value of the row (the library holds at most 32,767
    characters of a fetched value): the row is not handed out shortened.
    Session.rows(cursor, accept_cut=True) takes such rows as they are."""


class CallbackError(TarvixError):
    """The host's side of a callback failed: the mapping had no such
    variable, held a value that cannot be handed over, or raised.  The
    mapping's exception is the cause (__cause__); `code` is what the
    command answered."""


def quote(text: str) -> str:
    """`text` as a quoted string of the command language: in single quotes,
    a quote inside doubled (a file name with blanks, for example)."""
    return "'" + text.replace("'", "''") + "'"


def _quote_name(name):
    """A cursor name as the command language reads it back whole: as it
    stands when it is a plain word, else quoted."""
    plain = (name != "" and name[0] not in "'\":"
             and not any(c in " \t\n\v\f\r" for c in name))
    if plain:
        return name
    if len(name) > NAME_MAX - 1:
        raise ValueError("cursor name %r cannot be written in a command: a quoted "
                         "name holds at most %d characters" % (name, NAME_MAX - 1))
    return quote(name)


class Session:
    """The calling thread's session with the library.

    variables: the host's variables, any MutableMapping of names (without
    the colon) to values; a new dict when not given.  A value is a str,
    bytes, a number (handed over as its str()) or None (NULL); what FETCH
    stores is a str, or None for NULL.  encoding: how str values, names
    and commands become the library's 8-bit text, and back (undecodable
    bytes survive a round trip through surrogate escapes).  library: the
    path of libtarvcalt, when it is not the installed one (see load()).

    A thread has one open Session at a time and uses it alone; connections,
    statements and cursors belong to the thread.  close() drops every
    connection of the thread, rolling back what was not committed.  A
    `with` block that ends cleanly commits the current connection's work
    first (COMMIT), as a block of work that ended cleanly is kept; one left
    by an exception commits nothing.
    """

    def __init__(self, variables: Optional[MutableMapping[str, Any]] = None, *,
                 encoding: str = "utf-8", library: Optional[str] = None) -> None:
        if variables is None:
            variables = {}
        if not isinstance(variables, MutableMapping):
            raise TypeError("variables must be a MutableMapping, not %s"
                            % type(variables).__name__)
        lib = _library.load(library)
        current = getattr(_thread_state, "session", None)
        if current is not None and current() is not None and not current()._closed:
            raise RuntimeError("this thread already has an open tarvix.Session")
        self.variables = variables
        self.encoding = encoding
        self._lib = lib
        self._thread = threading.get_ident()
        self._closed = False
        self._held = []        # values handed out by GET during the running export
        self._depth = 0        # exports running on this session (callbacks may nest)
        self._failure = None   # (exception, description) of a failed callback
        self._values = None    # while a command with given values runs: name -> value
        self._buffer = ctypes.create_string_buffer(256)  # field and name reads
        # The callbacks reach the session weakly: a registered callback
        # outlives a session that was dropped without close(), and then
        # refuses to run.
        ref = weakref.ref(self)

        def get_var(name, indicator, value, length):
            session = ref()
            if session is None:
                return HOST_CALLBACK_FAILED
            return session._get_var(name, indicator, value, length)

        def set_var(name, indicator, value, length):
            session = ref()
            if session is None:
                return HOST_CALLBACK_FAILED
            return session._set_var(name, indicator, value, length)

        self._get_fn = _library.GET_VAR_FN(get_var)
        self._set_fn = _library.SET_VAR_FN(set_var)
        _thread_state.session = ref
        self._register()

    # -- the thread, the callbacks, the exports ---------------------------

    def _check(self):
        if self._closed:
            raise RuntimeError("the tarvix.Session is closed")
        if threading.get_ident() != self._thread:
            raise RuntimeError("a tarvix.Session is used only on the thread that made it")

    def _register(self):
        self._lib.tarvregisterfuncs(self._set_fn, self._get_fn)
        # What the library holds stays alive while it may call it: until
        # another session of this thread registers, or the thread ends.
        _thread_state.callbacks = (self._set_fn, self._get_fn)

    def _call(self, export, *args):
        """Runs one export.  The values GET handed out are released when
        the outermost export returns; a callback's failure is raised then."""
        self._depth += 1
        try:
            code = export(*args)
        finally:
            self._depth -= 1
            if self._depth == 0:
                self._held.clear()
        if self._depth == 0 and self._failure is not None:
            failure, self._failure = self._failure, None
            exc, what = failure
            if not isinstance(exc, Exception):
                raise exc  # KeyboardInterrupt, SystemExit: as they came
            raise CallbackError(code, what) from exc
        return code

    def _fail(self, exc, what):
        if self._failure is None:
            self._failure = (exc, what)

    def _error(self, code):
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        saved = self._lib.tarvlasterror(ctypes.addressof(text), len(text))
        if saved != code:
            # The command released the thread's session, taking the saved
            # error with it.
            return "(the library kept no text for this result)"
        return text.value.decode(self.encoding, "replace")

    def _result(self, code):
        if code < 0:
            raise TarvixError(code, self._error(code))
        return code

    def _bytes(self, text, what):
        data = text.encode(self.encoding, "surrogateescape") if isinstance(text, str) \
            else bytes(text)
        if b"\0" in data:
            # The library reads C strings: the text would end there.
            raise ValueError("%s holds a NUL character" % what)
        return data

    def _name(self, raw):
        return raw.decode(self.encoding, "surrogateescape")

    def _value(self, value, name):
        """(bytes, is NULL) of a host value."""
        if value is None:
            return b"", True
        if isinstance(value, (str, bytes, bytearray, memoryview)):
            return self._bytes(value, "host variable %r" % name), False
        if isinstance(value, numbers.Number) and not isinstance(value, bool):
            return str(value).encode("ascii"), False
        raise TypeError("host variable %r holds %s; give str, bytes, a number or None"
                        % (name, type(value).__name__))

    def _get_var(self, raw_name, indicator, value, length):
        name = "?"
        try:
            name = self._name(raw_name)
            try:
                if self._values is not None and name in self._values:
                    held = self._values[name]
                else:
                    held = self.variables[name]
            except KeyError as exc:
                self._fail(exc, "host variable %r is not set" % name)
                return HOST_UNSET_VARIABLE
            data, null = self._value(held, name)
            if len(data) > _SIZE_MAX:
                raise ValueError("host variable %r is longer than 2**31 - 1 bytes" % name)
            text = ctypes.create_string_buffer(data, len(data) + 1)
            self._held.append(text)
            indicator[0] = -1 if null else 0
            value[0] = ctypes.addressof(text)
            length[0] = len(data)
            return 0
        except BaseException as exc:  # nothing may cross the library
            self._fail(exc, "reading host variable %r: %s: %s"
                       % (name, type(exc).__name__, exc))
            return HOST_CALLBACK_FAILED

    def _set_var(self, raw_name, indicator, value, length):
        name = "?"
        try:
            name = self._name(raw_name)
            if length < 0:
                raise ValueError("the library gave a negative length")
            if indicator < 0:
                self.variables[name] = None
            else:
                self.variables[name] = ctypes.string_at(value, length).decode(
                    self.encoding, "surrogateescape")
            return 0
        except BaseException as exc:
            self._fail(exc, "storing host variable %r: %s: %s"
                       % (name, type(exc).__name__, exc))
            return HOST_CALLBACK_FAILED

    # -- commands ----------------------------------------------------------

    def execute(self, command: str) -> int:
        """Runs one command (tarvexec) and returns its result: 0, or a
        positive code such as HLI_NOTFOUND (100) after the last row.  A
        negative result raises TarvixError; a failed callback raises
        CallbackError."""
        self._check()
        data = self._bytes(command, "the command")
        self._register()
        return self._result(self._call(self._lib.tarvexec, data))

    def _with_values(self, command, values):
        """Runs `command` while `values` (name -> value) answer GET before
        the host's variables do."""
        self._check()
        data = self._bytes(command, "the command")
        self._register()
        self._values = values
        try:
            return self._result(self._call(self._lib.tarvexec, data))
        finally:
            self._values = None

    def _bind(self, command, params):
        """`command` with its values: a mapping gives the statement's named
        markers by name (the command reads them through GET, as it does
        the host's variables); a sequence gives the markers in order, `?`
        or named, through USING references of the session's own.  None:
        the command as it stands."""
        if params is None:
            return self.execute(command)
        if isinstance(params, Mapping):
            values = {}
            for name, value in params.items():
                if not isinstance(name, str):
                    raise TypeError("parameter names are str, not %s" % type(name).__name__)
                values[name[1:] if name.startswith(":") else name] = value
            return self._with_values(command, values)
        if isinstance(params, (str, bytes, bytearray, memoryview)) or \
                not isinstance(params, Sequence):
            raise TypeError("parameters are a mapping (named markers) or a sequence "
                            "(markers in order), not %s" % type(params).__name__)
        if not params:
            return self.execute(command)
        values = {_VALUE_VARIABLE % (k + 1): value for k, value in enumerate(params)}
        using = ", ".join(":" + name for name in values)
        return self._with_values("%s USING %s" % (command, using), values)

    def prepare(self, statement: str, sql: str) -> int:
        """PREPARE statement FROM the text `sql`, handed over as a host
        variable: the text reaches the database exactly as given."""
        self._check()
        return self._with_values("PREPARE %s FROM :%s" % (_quote_name(statement), _TEXT_VARIABLE),
                                 {_TEXT_VARIABLE: sql})

    def run(self, statement: str, params: Values = None) -> int:
        """EXECUTE the prepared statement with `params`: a mapping of the
        named markers' values (`:id` takes params["id"]), or a sequence of
        values in marker order (`?`, `?NNN` or named).  Values are host
        values, never text in the SQL."""
        return self._bind("EXECUTE %s" % _quote_name(statement), params)

    def open(self, cursor: str, params: Values = None) -> int:
        """OPEN the declared cursor with `params`, given as to run()."""
        return self._bind("OPEN %s" % _quote_name(cursor), params)

    def query(self, sql: str, params: Values = None, *, cursor: str = "tarvix_rows",
              statement: str = _QUERY_STATEMENT, accept_cut: bool = False) -> Rows:
        """The rows of the query `sql` with `params` (as to run()): the
        statement is prepared, a cursor declared for it and opened, and
        its rows() returned.  A later query() with the same names closes
        the earlier cursor and prepares anew."""
        self._check()
        try:
            self.execute("CLOSE %s" % _quote_name(cursor))
        except TarvixError as err:
            if err.code not in (HLI_NO_CURSOR, CLI_E_CURSOR_NOT_OPEN, CLI_E_NO_CURSOR):
                raise
        self.prepare(statement, sql)
        self.execute("DECLARE %s CURSOR FOR %s" % (_quote_name(cursor), _quote_name(statement)))
        self.open(cursor, params)
        return self.rows(cursor, accept_cut=accept_cut)

    def last_error(self) -> tuple:
        """(code, text) of the thread's last non-zero result (tarvlasterror)."""
        self._check()
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        code = self._lib.tarvlasterror(ctypes.addressof(text), len(text))
        return code, text.value.decode(self.encoding, "replace")

    # -- the current row ---------------------------------------------------

    def _read(self, export, cursor, column):
        """(text, cut) of a value (tarvgetfield) or name (tarvgetcolumnname)
        of the current row; text None for NULL.  The buffer grows until
        the text fits; `cut` is true when the library itself holds the
        value cut (it answers HLI_TRUNCATED however large the buffer)."""
        while True:
            out = ctypes.c_int16(0)
            code = self._result(self._call(export, cursor, column, ctypes.byref(out),
                                           ctypes.addressof(self._buffer), len(self._buffer)))
            if code == HLI_TRUNCATED:
                full = out.value
                if 0 <= full and full + 2 > len(self._buffer):
                    self._buffer = ctypes.create_string_buffer(
                        max(full + 2, 2 * len(self._buffer)))
                    continue
                return self._buffer.value.decode(self.encoding, "surrogateescape"), True
            if export is self._lib.tarvgetfield and out.value < 0:
                return None, False
            return self._buffer.value.decode(self.encoding, "surrogateescape"), False

    def field(self, cursor: str, column: int) -> Optional[str]:
        """The value of column `column` (0 first) of the cursor's current
        row (tarvgetfield), whole: a str, or None for NULL."""
        self._check()
        return self._read(self._lib.tarvgetfield, self._bytes(cursor, "the cursor name"),
                          column)[0]

    def column_name(self, cursor: str, column: int) -> str:
        """The name of column `column` (0 first) of the cursor."""
        self._check()
        return self._read(self._lib.tarvgetcolumnname,
                          self._bytes(cursor, "the cursor name"), column)[0]

    def columns(self, cursor: str) -> tuple:
        """The names of all the cursor's columns, as a tuple."""
        self._check()
        name = self._bytes(cursor, "the cursor name")
        names = []
        while True:
            try:
                names.append(self._read(self._lib.tarvgetcolumnname, name, len(names))[0])
            except TarvixError as err:
                if err.code == HLI_NO_SUCH_COLUMN:
                    return tuple(names)
                raise

    def rows(self, cursor: str, *, accept_cut: bool = False) -> Rows:
        """The rows after the open cursor's position, one at a time: an
        iterator of tuples (str, or None for NULL) with `columns`, the
        column names.  Each row is fetched (FETCH) and read value by value,
        so it holds exactly what the database gave, whatever the text, and
        memory does not grow with the number of rows.  A row of which
        FETCH cut a value raises CutValue; with accept_cut such a row comes
        as it is, counted in `truncated`."""
        self._check()
        return Rows(self, cursor, accept_cut)

    # -- query to memory ---------------------------------------------------

    def query_to_mem(self, cursor: str, size: int, *, rows: bool = True, names: bool = False,
                     column_delimiter: Optional[str] = None,
                     row_delimiter: Optional[str] = None) -> tuple:
        """One call of query to memory (tarvquerytomem, or
        tarvquerytomemdelim when a delimiter is given) with a buffer of
        `size` bytes: (code, text).  code HLI_BUFFER_FULL: the next row did
        not fit; call again with rows only, and when the text is empty
        (a row wider than the whole buffer) with a larger size."""
        self._check()
        name = self._bytes(cursor, "the cursor name")
        if size < 0 or size > _SIZE_MAX:
            raise ValueError("size must be 0 to 2**31 - 1")
        buffer = ctypes.create_string_buffer(max(size, 1))
        address = ctypes.addressof(buffer)
        if column_delimiter is None and row_delimiter is None:
            code = self._call(self._lib.tarvquerytomem, name, address, size,
                              int(bool(rows)), int(bool(names)))
        else:
            cd = self._bytes("\t" if column_delimiter is None else column_delimiter,
                             "the column delimiter")
            rd = self._bytes("\r\n" if row_delimiter is None else row_delimiter,
                             "the row delimiter")
            code = self._call(self._lib.tarvquerytomemdelim, name, address, size,
                              int(bool(rows)), int(bool(names)), cd, rd)
        self._result(code)
        text = buffer.value if size > 0 else b""
        return code, text.decode(self.encoding, "surrogateescape")

    def pages(self, cursor: str, *, names: bool = False, column_delimiter: str = "\t",
              row_delimiter: str = "\r\n", size: int = 64 * 1024) -> Iterator[str]:
        """The rows after the open cursor's position as delimited text, one
        buffer full at a time (query to memory): an iterator of str, each
        a run of whole rows, the first led by the column names when
        `names`.  When a row is wider than the buffer, the buffer grows
        (doubling from `size`) until it fits.  Query to memory writes NULL
        as the empty text and quotes nothing: a value that holds a
        delimiter cannot be told from it (rows() reads values exactly)."""
        self._check()
        if size < 1:
            raise ValueError("size must be at least 1")
        return self._pages(cursor, names, column_delimiter, row_delimiter, size)

    def _pages(self, cursor, names, column_delimiter, row_delimiter, size):
        while True:
            code, text = self.query_to_mem(cursor, size, rows=True, names=names,
                                           column_delimiter=column_delimiter,
                                           row_delimiter=row_delimiter)
            if code != HLI_BUFFER_FULL:
                if text:
                    yield text
                return
            if not text:
                # Nothing fitted: the cursor stays where it was, and the
                # same row comes again into a larger buffer.
                if size >= _SIZE_MAX:
                    raise TarvixError(HLI_BUFFER_FULL, "a row does not fit into 2**31 - 1 bytes")
                size = min(2 * size, _SIZE_MAX)
                continue
            names = False
            yield text

    # -- the end -------------------------------------------------------------

    def close(self) -> None:
        """Drops every connection of the thread (STOP USING DATABASE ALL:
        what was not committed is rolled back) and unregisters the
        callbacks.  Closing again does nothing."""
        if self._closed:
            return
        self._check()
        try:
            self.execute("STOP USING DATABASE ALL")
        except TarvixError as err:
            if err.code != HLI_NOT_CONNECTED:
                raise
        finally:
            self._closed = True
            self._lib.tarvregisterfuncs(_library.SET_VAR_FN(), _library.GET_VAR_FN())
            _thread_state.callbacks = None
            _thread_state.session = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None and not self._closed:
            try:
                self.execute("COMMIT")
            except TarvixError as err:
                if err.code != HLI_NOT_CONNECTED:
                    self.close()
                    raise
        self.close()
        return False


class Rows:
    """The remaining rows of a cursor (Session.rows): iterate for tuples;
    `columns` holds the column names, `truncated` counts the rows taken
    with a value cut (accept_cut; see HLI_TRUNCATED in tarvcalt(3))."""

    def __init__(self, session, cursor, accept_cut=False):
        self._session = session
        self._accept_cut = accept_cut
        self._name = session._bytes(cursor, "the cursor name")
        self._fetch = session._bytes("FETCH RELATIVE 1 " + _quote_name(cursor),
                                     "the cursor name")
        self.columns = session.columns(cursor)
        self.truncated = 0
        self._done = False
        self._pending = None    # an exception take() met after some rows
        self._reader = None
        if _rows is not None and native(session) is not None:
            self._reader = _rows.Reader(self._name, len(self.columns), session.encoding,
                                        None, self._settle)

    def __iter__(self) -> Iterator[tuple]:
        # The row loop in C iterates by itself, with no Python between rows.
        if self._reader is not None and self._pending is None and not self._done:
            return self._reader
        return self

    def __next__(self) -> tuple:
        if self._pending is not None:
            exc, self._pending = self._pending, None
            raise exc
        if self._done:
            raise StopIteration
        s = self._session
        if self._reader is not None:
            if s._closed or threading.get_ident() != s._thread:
                s._check()
            got = self._reader.read()
            if type(got) is tuple:
                return got
            return self._settle(got)
        s._check()
        code = s._result(s._call(s._lib.tarvexec, self._fetch))
        if code == HLI_NOTFOUND:
            self._done = True
            raise StopIteration
        cut = code in (CLI_WARN_TRUNCATED, HLI_TRUNCATED)
        if cut and not self._accept_cut:
            raise CutValue(code, s._error(code))
        row = []
        for k in range(len(self.columns)):
            value, held_cut = s._read(s._lib.tarvgetfield, self._name, k)
            cut = cut or held_cut
            row.append(value)
        if cut and not self._accept_cut:
            raise CutValue(HLI_TRUNCATED, "a value of the row is cut")
        self.truncated += cut
        return tuple(row)

    def _settle(self, code):
        """What the C loop's code `code` (not a row) means: the end
        (StopIteration), a failure or a refused cut row (raised), or the
        cut row taken (returned)."""
        s = self._session
        if code == HLI_NOTFOUND:
            self._done = True
            raise StopIteration
        if code < 0:
            s._check()  # a closed session, another thread: said as such
        s._result(code)  # a negative result raises
        if not self._accept_cut:
            raise CutValue(code, s._error(code) if code == CLI_WARN_TRUNCATED
                           else "a value of the row is cut")
        self.truncated += 1
        return self._reader.cut_row()

    def take(self, n: int) -> list:
        """The next rows, up to n, as a list: fewer only after the last
        row, or before a failure or a refused cut row, which the next call
        (of take() or next()) then raises."""
        if self._pending is not None:
            exc, self._pending = self._pending, None
            raise exc
        out = []
        try:
            if self._reader is not None:
                s = self._session
                s._check()
                while len(out) < n and not self._done:
                    rows, code = self._reader.read_many(n - len(out))
                    out += rows
                    if code == 0:
                        break
                    out.append(self._settle(code))
            else:
                while len(out) < n:
                    out.append(self.__next__())
        except StopIteration:
            pass
        except Exception as exc:
            if not out:
                raise
            self._pending = exc
        return out
