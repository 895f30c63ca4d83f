"""tarvix.dbapi: the Python database API (DB API 2.0, PEP 249) over the
command interface.

    from tarvix import dbapi

    with dbapi.connect("sqlite:shop.db") as db:      # commits a clean block
        cur = db.cursor()
        cur.execute("SELECT id, name FROM item WHERE id = :id", {"id": 2})
        print(cur.fetchone())

Everything runs as commands of the command language on the calling
thread's library session: a connection is a named connection of that
session (START USING DATABASE ... AS name), each distinct SQL text of a
cursor is prepared once (PREPARE ... FROM a host variable, so the text
reaches the database as written) and reused, a query is a declared cursor
opened with its values, a change is an EXECUTE.  Values always travel as
host variables: a mapping gives the named markers (`:name`, paramstyle
"named"), a sequence gives `?` markers in order ("qmark").

Values: with the package's module in C (tarvix._native, the interface built
in), each column is described by the type the database gave it, a value of
an integer column comes as an int, of a real column as a float, NULL as
None and every other value as a str (connect(..., convert=False) keeps
every value a str), and rowcount counts the rows an execute() or
executemany() changed.  Through the eight exports alone (ctypes) a value
has no type: rows hold str, every column is described STRING, and rowcount
is -1.  A value that FETCH cut raises DataError; it is never handed out
shortened.

Threads: the module may be shared, a connection may not (threadsafety 1):
a connection and its cursors are used on the thread that made it.  The
thread's connections share one Session; when the thread already has an
open tarvix.Session, the connections are made in it.
"""

from __future__ import annotations

import datetime
import itertools
import threading
import time
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Optional, Union

Parameters = Optional[Union[Mapping[str, Any], Sequence[Any]]]
Row = tuple

from . import codes
from . import session as _session
from .session import CallbackError, CutValue, Rows, Session, TarvixError

apilevel = "2.0"
threadsafety = 1
paramstyle = "named"  # qmark is taken as well: a sequence of values for `?`

# Prepared statements a cursor keeps; the statement used least recently
# goes first when another text comes.
STATEMENT_CACHE = 32


# -- exceptions ------------------------------------------------------------

class Warning(Exception):  # noqa: A001  (the name the API gives)
    """An important warning (not raised by this module)."""


class Error(Exception):
    """Every error of this module.  A failure of the library carries its
    `code`, `name`, `kind` (codes.error_kind) and the library's `text`;
    other errors carry None there."""

    def __init__(self, message, code=None, name=None, kind=None, text=None):
        super().__init__(message)
        self.code = code
        self.name = name
        self.kind = kind
        self.text = text


class InterfaceError(Error):
    """The interface was used wrongly: a closed connection or cursor,
    another thread, a value that cannot be handed over."""


class DatabaseError(Error):
    """The database, or the library on its behalf, refused."""


class DataError(DatabaseError):
    """A value out of range, of the wrong form, or cut."""


class OperationalError(DatabaseError):
    """The connection, the login, a conflict between transactions, an
    interrupt, resources that ran out."""


class IntegrityError(DatabaseError):
    """A constraint of the database refused the change."""


class InternalError(DatabaseError):
    """The transaction is in a state that refuses the statement."""


class ProgrammingError(DatabaseError):
    """SQL that cannot be read, no such table or column, parameters that do
    not fit the statement."""


class NotSupportedError(DatabaseError):
    """The engine or its driver does not do it."""


_KIND_CLASS = {
    codes.CONNECTION: OperationalError,
    codes.LOGIN: OperationalError,
    codes.SYNTAX: ProgrammingError,
    codes.NO_OBJECT: ProgrammingError,
    codes.CONSTRAINT: IntegrityError,
    codes.CONFLICT: OperationalError,
    codes.DATA: DataError,
    codes.CUT: DataError,
    codes.INTERRUPTED: OperationalError,
    codes.TRANSACTION: InternalError,
    codes.UNSUPPORTED: NotSupportedError,
    codes.RESOURCES: OperationalError,
    codes.USAGE: ProgrammingError,
    codes.OTHER: DatabaseError,
}


def _translate(err):
    """The DB-API exception for a TarvixError."""
    if isinstance(err, CallbackError):
        cause = err.__cause__
        if isinstance(cause, KeyError):
            cls = ProgrammingError  # a named marker without a value
        else:
            cls = InterfaceError
        kind = codes.USAGE
    else:
        kind = codes.error_kind(err.code, err.text)
        cls = _KIND_CLASS.get(kind, DatabaseError)
        if err.code == codes.HLI_NOT_CONNECTED:
            cls = InterfaceError
    return cls(str(err), err.code, err.name, kind, err.text)


class _Guard:
    """Turns the library's failures, and values that cannot be handed
    over, into the API's exceptions."""

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if value is None:
            return False
        if isinstance(value, TarvixError):
            raise _translate(value) from value
        if isinstance(value, (TypeError, ValueError)) and not isinstance(value, Error):
            raise InterfaceError(str(value)) from value
        return False


_guard = _Guard()


# -- types -----------------------------------------------------------------

class _TypeObject:
    """A type object of the API: equal to each type code of its group."""

    def __init__(self, name, *type_codes):
        self.name = name
        self.values = frozenset(type_codes)

    def __eq__(self, other):
        if isinstance(other, _TypeObject):
            return self is other
        return other in self.values

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(self.name)

    def __repr__(self):
        return "<dbapi type %s>" % self.name


# The type codes that description gives: each is equal to its group.
TEXT_TYPE = "text"
INTEGER_TYPE = "integer"
REAL_TYPE = "real"
DECIMAL_TYPE = "decimal"
DATE_TYPE = "date"
TIME_TYPE = "time"
TIMESTAMP_TYPE = "timestamp"
BINARY_TYPE = "binary"
ROWID_TYPE = "rowid"
UNDECLARED_TYPE = "undeclared"  # an expression or a column without a type

STRING = _TypeObject("STRING", TEXT_TYPE, UNDECLARED_TYPE)
NUMBER = _TypeObject("NUMBER", INTEGER_TYPE, REAL_TYPE, DECIMAL_TYPE)
DATETIME = _TypeObject("DATETIME", DATE_TYPE, TIME_TYPE, TIMESTAMP_TYPE)
BINARY = _TypeObject("BINARY", BINARY_TYPE)
ROWID = _TypeObject("ROWID", ROWID_TYPE)

# The type codes of the library's descriptions (CLI_SQLTYPE_ of tarvclnt.h).
_DESCRIBED = {501: TEXT_TYPE, 502: INTEGER_TYPE, 503: REAL_TYPE, 504: DECIMAL_TYPE,
              505: BINARY_TYPE, 506: UNDECLARED_TYPE}

Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime


def DateFromTicks(ticks: float) -> datetime.date:
    """The local date of a time in seconds since the epoch."""
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks: float) -> datetime.time:
    """The local time of day of a time in seconds since the epoch."""
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks: float) -> datetime.datetime:
    """The local date and time of a time in seconds since the epoch."""
    return Timestamp(*time.localtime(ticks)[:6])


def Binary(data: Union[bytes, bytearray, memoryview]) -> bytes:
    """A binary value: bytes (handed to the library byte for byte)."""
    return bytes(data)


def _adapt(value):
    """A Python value as a host value: str, bytes, a number or None."""
    if value is None or isinstance(value, (str, bytes)):
        return value
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, (int, float)):
        return value
    if isinstance(value, datetime.datetime):
        return value.isoformat(" ")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    try:
        import decimal
        if isinstance(value, decimal.Decimal):
            return str(value)
    except ImportError:  # pragma: no cover - decimal is part of Python
        pass
    raise InterfaceError("a parameter of type %s cannot be handed over; give str, bytes, "
                         "a number, a date or time, or None" % type(value).__name__)


def _adapt_params(params):
    if params is None:
        return None
    if isinstance(params, Mapping):
        return {name: _adapt(value) for name, value in params.items()}
    if isinstance(params, (str, bytes, bytearray)):
        raise ProgrammingError("parameters are a mapping or a sequence, not %s"
                               % type(params).__name__)
    try:
        return [_adapt(value) for value in params]
    except TypeError as exc:
        raise ProgrammingError("parameters are a mapping or a sequence, not %s"
                               % type(params).__name__) from exc


# -- the thread's session --------------------------------------------------

_local = threading.local()
_names = itertools.count(1)
_names_lock = threading.Lock()


def _next_number():
    with _names_lock:
        return next(_names)


class _ThreadSession:
    """The Session that the calling thread's connections share, and which
    of them is the library's current connection."""

    def __init__(self, session, owned):
        self.session = session
        self.owned = owned      # made here: closed with the last connection
        self.current = None     # the connection name made current last
        self.connections = 0


def _thread_session():
    held = getattr(_local, "state", None)
    if held is not None and not held.session._closed:
        return held
    ref = getattr(_session._thread_state, "session", None)
    existing = ref() if ref is not None else None
    if existing is not None and not existing._closed:
        held = _ThreadSession(existing, False)
    else:
        held = _ThreadSession(Session(), True)
    _local.state = held
    return held


# -- connections -----------------------------------------------------------

def connect(database: str, user: Optional[str] = None, password: Optional[str] = None,
            **options: Any) -> Connection:
    """A new connection to `database`, any database text the library takes:
    `sqlite:/path/file.db` (or a plain path), `postgresql://host:port/db`,
    `odbc:DSN` or `odbc:{DRIVER=...;...}`.  `user` and `password` go to
    the database as host values (SQLite ignores them).  Options:
    `encoding` (of the library's text, "utf-8"); `convert` (True): values
    of integer and real columns as int and float, False keeps every value
    a str."""
    encoding = options.pop("encoding", None)
    convert = options.pop("convert", True)
    if options:
        raise InterfaceError("unknown option(s): %s" % ", ".join(sorted(options)))
    return Connection(database, user, password, encoding, bool(convert))


class Connection:
    """A connection of the calling thread (see connect())."""

    Warning = Warning
    Error = Error
    InterfaceError = InterfaceError
    DatabaseError = DatabaseError
    DataError = DataError
    OperationalError = OperationalError
    IntegrityError = IntegrityError
    InternalError = InternalError
    ProgrammingError = ProgrammingError
    NotSupportedError = NotSupportedError

    def __init__(self, database, user, password, encoding, convert=True):
        if not isinstance(database, str):
            raise InterfaceError("the database is a str, not %s" % type(database).__name__)
        self._thread = threading.get_ident()
        self._state = _thread_session()
        s = self._state.session
        if encoding is not None and encoding != s.encoding:
            raise InterfaceError("the thread's session uses the encoding %s" % s.encoding)
        self._name = "tarvix_db%d" % _next_number()
        # The module in C of the interface the session runs on: types,
        # counts and the row loop; None through ctypes alone.
        self._native = _session.native(s)
        self.converts = convert and self._native is not None
        self._closed = True
        self._cursors = []
        values = {"tarvix_database": database, "tarvix_user": user or "",
                  "tarvix_password": password or ""}
        try:
            with _guard:
                s._with_values("START USING DATABASE :tarvix_database AS %s USER :tarvix_user "
                               "IDENTIFIED BY :tarvix_password" % self._name, values)
        except Error:
            # A connect that failed leaves no connection current.
            self._state.current = None
            self._release_session()
            raise
        self._closed = False
        self._state.connections += 1
        self._state.current = self._name

    @property
    def session(self) -> Session:
        """The thread's tarvix.Session that holds this connection."""
        return self._state.session

    def _use(self, again=False):
        """Checks the connection may be used here and makes it the
        library's current connection (again: whatever is noted current)."""
        if self._closed:
            raise InterfaceError("the connection is closed")
        if threading.get_ident() != self._thread:
            raise ProgrammingError("a connection is used only on the thread that made it")
        state = self._state
        if state.current != self._name or not state.owned or again:
            with _guard:
                state.session.execute("SET CONNECTION %s" % self._name)
            state.current = self._name
        return state.session

    def cursor(self) -> Cursor:
        """A new cursor of this connection."""
        self._use()
        cur = Cursor(self)
        self._cursors.append(cur)
        return cur

    def commit(self) -> None:
        """Commits the connection's transaction."""
        s = self._use()
        with _guard:
            s.execute("COMMIT")

    def rollback(self) -> None:
        """Rolls the connection's transaction back."""
        s = self._use()
        with _guard:
            s.execute("ROLLBACK")

    def close(self) -> None:
        """Closes the cursors, rolls back what was not committed and drops
        the connection.  Closing again does nothing."""
        if self._closed:
            return
        s = self._use()
        try:
            for cur in self._cursors:
                cur._closed = True
                cur._rows = cur._reader = None
                cur._batch, cur._at = [], 0
            self._cursors = []
            with _guard:
                try:
                    s.execute("ROLLBACK")
                finally:
                    s.execute("STOP USING DATABASE %s" % self._name)
        finally:
            self._closed = True
            self._state.current = None
            self._state.connections -= 1
            self._release_session()

    def _release_session(self):
        state = self._state
        if state.owned and state.connections == 0 and not state.session._closed:
            state.session.close()

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self):
        self._use()
        return self

    def __exit__(self, kind, value, trace):
        """Commits a block that ends cleanly, rolls back one left by an
        exception; the connection stays open."""
        if self._closed:
            return False
        if kind is None:
            self.commit()
        else:
            self.rollback()
        return False


class Cursor:
    """A cursor of a connection: execute() a statement, then fetch its rows."""

    def __init__(self, connection):
        self.connection = connection
        self.arraysize = 1
        self.description = None
        self.rowcount = -1
        self.lastrowid = None
        self._number = _next_number()
        self._statements = {}   # SQL text -> (statement name, cursor name or None)
        self._made = 0
        self._rows = None       # the Rows of the open query
        self._reader = None     # its row loop in C, when there is one
        self._batch = []        # rows read and not yet handed out
        self._at = 0            # the next of them
        self._open = None       # the library cursor that is open
        self._pending = None    # a failure the row loop in C met after some rows
        self._closed = False

    # -- the statements --------------------------------------------------

    def _session(self):
        if self._closed:
            raise InterfaceError("the cursor is closed")
        return self.connection._use()

    def _statement(self, s, operation):
        """(statement, cursor or None) prepared for the text `operation`."""
        held = self._statements.pop(operation, None)
        if held is None:
            if len(self._statements) >= STATEMENT_CACHE:
                old, _cursor = self._statements.pop(next(iter(self._statements)))
                with _guard:
                    s.execute("DROP STATEMENT %s" % old)  # its cursor goes with it
            self._made += 1
            name = "tarvix_c%ds%d" % (self._number, self._made)
            cursor = "tarvix_c%dk%d" % (self._number, self._made)
            with _guard:
                s.prepare(name, operation)
                try:
                    s.execute("DECLARE %s CURSOR FOR %s" % (cursor, name))
                except TarvixError as err:
                    if err.code != _CLI_E_NOT_A_QUERY:
                        s.execute("DROP STATEMENT %s" % name)
                        raise
                    cursor = None
            held = (name, cursor)
        self._statements[operation] = held  # the newest last
        return held

    def _close_result(self, s):
        self._batch, self._at = [], 0
        self._pending = None
        if self._open is not None:
            name, self._open, self._rows, self._reader = self._open, None, None, None
            with _guard:
                s.execute("CLOSE %s" % name)

    # -- the API ---------------------------------------------------------

    def execute(self, operation: str, parameters: Parameters = None) -> Cursor:
        """Runs `operation` with `parameters`: a mapping for `:name`
        markers, a sequence for `?` markers (or named ones, in order).
        The values are host values, never part of the SQL text."""
        if not isinstance(operation, str):
            raise ProgrammingError("the operation is a str, not %s" % type(operation).__name__)
        s = self._session()
        values = _adapt_params(parameters)
        self._close_result(s)
        self.description = None
        self.rowcount = -1
        statement, cursor = self._statement(s, operation)
        native = self.connection._native
        with _guard:
            if cursor is None:
                s.run(statement, values)
                if native is not None:
                    self.rowcount = native.rows_changed()
                return self
            s.open(cursor, values)
            self._open = cursor
            self._rows = rows = Rows(s, cursor)
        names = rows.columns
        type_codes = [TEXT_TYPE] * len(names)
        if native is not None:
            described = native.column_types(rows._name)
            if isinstance(described, int):
                raise _translate(TarvixError(described, s._error(described)))
            type_codes = [_DESCRIBED.get(code, UNDECLARED_TYPE) for code in described]
            self._reader = native.Reader(rows._name, len(names), s.encoding,
                                         described if self.connection.converts else None,
                                         self._settle)
        self.description = tuple((name, code, None, None, None, None, None)
                                 for name, code in zip(names, type_codes))
        return self

    def executemany(self, operation: str,
                    seq_of_parameters: Iterable[Parameters]) -> Cursor:
        """execute() once for each set of parameters, on the one prepared
        statement; rowcount is the sum of the rows they changed."""
        total = 0
        for parameters in seq_of_parameters:
            self.execute(operation, parameters)
            total = -1 if self.rowcount < 0 or total < 0 else total + self.rowcount
        self.rowcount = total if self.connection._native is not None else -1
        return self

    # Rows are read from the library in batches (Rows.take) and handed
    # out from the batch: fetchone() and iteration take BATCH at a time,
    # fetchmany() and fetchall() what they need.
    BATCH = 64

    def _rows_here(self):
        """The open query's Rows, its connection made current."""
        rows = self._rows
        if rows is None:
            self._session()
            raise ProgrammingError("no query has run on this cursor")
        conn = self.connection
        state = conn._state
        if state.current != conn._name or not state.owned or conn._closed or \
                threading.get_ident() != conn._thread:
            conn._use()
        return rows

    def _take(self, n):
        if self._reader is not None:
            return self._take_native(n)
        rows = self._rows_here()
        try:
            return rows.take(n)
        except TarvixError as err:
            raise _translate(err) from err

    def _settle(self, code, again=True):
        """What the row loop's code `code` (not a row) means: the end
        (StopIteration) or a failure (raised); a cursor the library does
        not find is looked for once more on this connection made current
        (another connection of the thread was used in between), and its
        row returned."""
        s = self.connection.session
        if code == _session.HLI_NOTFOUND:
            raise StopIteration
        if again and code in (_session.HLI_NO_CURSOR, _session.HLI_NOT_CONNECTED):
            if self._closed:
                raise InterfaceError("the cursor is closed")
            self.connection._use(again=True)
            got = self._reader.read() if self._reader is not None else code
            if type(got) is tuple:
                return got
            return self._settle(got, False)
        if code < 0:
            err = TarvixError(code, s._error(code))
        else:
            self._reader.cut_row()
            err = CutValue(code, s._error(code) if code == _session.CLI_WARN_TRUNCATED
                           else "a value of the row is cut")
        raise _translate(err) from err

    def _take_native(self, n):
        """Up to n rows from the row loop in C; an end or a failure after
        some rows is kept for the next call."""
        if self._pending is not None:
            exc, self._pending = self._pending, None
            raise exc
        out = []
        while len(out) < n:
            rows, code = self._reader.read_many(n - len(out))
            out += rows
            if code == 0:
                break
            try:
                out.append(self._settle(code))
            except StopIteration:
                break
            except Error as exc:
                if not out:
                    raise
                self._pending = exc
                break
        return out

    def _next(self):
        reader = self._reader
        if reader is not None:
            if self._pending is not None:
                exc, self._pending = self._pending, None
                raise exc
            got = reader.read()
            if type(got) is tuple:
                return got
            return self._settle(got)
        batch = self._batch
        if self._at < len(batch):
            row = batch[self._at]
            self._at += 1
            return row
        if self._rows is None:
            self._rows_here()  # raises
        batch = self._take(self.BATCH)
        if not batch:
            raise StopIteration
        self._batch, self._at = batch, 1
        return batch[0]

    def _rest_of_batch(self, n=None):
        batch, at = self._batch, self._at
        end = len(batch) if n is None else min(len(batch), at + n)
        self._at = end
        if end == len(batch):
            self._batch, self._at = [], 0
        return batch[at:end]

    def fetchone(self) -> Optional[Row]:
        """The next row as a tuple, or None after the last."""
        try:
            return self._next()
        except StopIteration:
            return None

    def fetchmany(self, size: Optional[int] = None) -> list:
        """Up to `size` (arraysize) next rows, as a list of tuples."""
        if size is None:
            size = self.arraysize
        if self._rows is None:
            self._rows_here()  # raises
        rows = self._rest_of_batch(size)
        if len(rows) < size:
            rows += self._take(size - len(rows))
        return rows

    def fetchall(self) -> list:
        """The remaining rows, as a list of tuples."""
        if self._rows is None:
            self._rows_here()  # raises
        rows = self._rest_of_batch()
        while True:
            more = self._take(4096)
            if not more:
                return rows
            rows += more

    def __iter__(self) -> Iterator[Row]:
        # The row loop in C iterates by itself, with no Python between rows.
        if self._reader is not None and self._pending is None and not self._batch:
            return self._reader
        return self

    def __next__(self) -> Row:
        return self._next()

    def setinputsizes(self, sizes: Any) -> None:
        """Accepted; values are handed over whole, whatever their size."""

    def setoutputsize(self, size: int, column: Optional[int] = None) -> None:
        """Accepted; values come whole (or raise when FETCH cut them)."""

    def close(self) -> None:
        """Closes the open query and frees the cursor's prepared
        statements.  Closing again does nothing."""
        if self._closed:
            return
        if self.connection._closed:
            self._closed = True
            self._batch, self._at = [], 0
            return
        s = self._session()
        try:
            self._close_result(s)
            with _guard:
                for name, _cursor in self._statements.values():
                    s.execute("DROP STATEMENT %s" % name)
        finally:
            self._statements = {}
            self._batch, self._at = [], 0
            self._closed = True
            if self in self.connection._cursors:
                self.connection._cursors.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


_CLI_E_NOT_A_QUERY = -1053
