"""Fixtures of the Python host module's tests: a Session connected to an
SQLite file of its own, and the private PostgreSQL server of the test run.

The tests run against whatever libtarvcalt the module loads (the installed
one in `make test`, see tests/install/install_python.sh).  TARV_PG_STATE
names the folder where the run's PostgreSQL server wrote server.env.
"""

import os

import pytest

import tarvix


@pytest.fixture
def session():
    """A Session of this thread, closed (every connection dropped) after
    the test, whatever the test did."""
    s = tarvix.Session()
    yield s
    if not s._closed:
        s.close()


@pytest.fixture
def sqlite(session, tmp_path):
    """`session` connected to a new SQLite file; the file's path is
    session.variables['db_path']."""
    path = str(tmp_path / "test.db")
    session.variables["db_path"] = path
    session.variables["db"] = "sqlite:" + path
    session.execute("START USING DATABASE :db AS c1 USER tester IDENTIFIED BY secret")
    return session


def _read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[key] = value
    return values


@pytest.fixture(scope="session")
def pg_server():
    """What the run's PostgreSQL server wrote to server.env; the test is
    skipped when the machine has no server binaries."""
    state = os.environ.get("TARV_PG_STATE")
    if not state:
        pytest.skip("TARV_PG_STATE is not set: no PostgreSQL server for this run")
    env = os.path.join(state, "server.env")
    if not os.path.exists(env):
        if os.path.exists(os.path.join(state, "unavailable")):
            pytest.skip("PostgreSQL server binaries are not installed")
        pytest.fail("the PostgreSQL test server is not running (%s missing)" % env)
    return _read_env(env)


@pytest.fixture
def postgres(session, pg_server):
    """`session` connected to the PostgreSQL server, working in a schema of
    its own that is dropped afterwards."""
    v = session.variables
    v["pg_db"] = "postgresql://%s:%s/%s" % (pg_server["PGHOST"], pg_server["PGPORT"],
                                           pg_server["PGDATABASE"])
    v["pg_user"] = pg_server["PGUSER"]
    v["pg_password"] = pg_server["PGPASSWORD"]
    session.execute("START USING DATABASE :pg_db AS pg USER :pg_user "
                    "IDENTIFIED BY :pg_password")
    schema = "py_%d_%d" % (os.getpid(), id(session) % 100000)
    session.execute("EXECUTE IMMEDIATE CREATE SCHEMA %s" % schema)
    session.execute("EXECUTE IMMEDIATE SET search_path TO %s" % schema)
    session.execute("COMMIT")
    yield session
    if not session._closed:
        session.execute("ROLLBACK")
        session.execute("EXECUTE IMMEDIATE DROP SCHEMA %s CASCADE" % schema)
        session.execute("COMMIT")


def _maria_server():
    """What the run's MariaDB server wrote to server.env, with unixODBC
    pointed at the run's private driver list and data sources; the test is
    skipped when MariaDB or its ODBC driver is not installed."""
    state = os.environ.get("TARV_MARIA_STATE")
    odbc = os.environ.get("TARV_ODBC_DIR")
    if not state or not odbc:
        pytest.skip("TARV_MARIA_STATE or TARV_ODBC_DIR is not set: no MariaDB for this run")
    env = os.path.join(state, "server.env")
    if not os.path.exists(env):
        if os.path.exists(os.path.join(state, "unavailable")):
            pytest.skip("MariaDB server binaries are not installed")
        pytest.fail("the MariaDB test server is not running (%s missing)" % env)
    with open(os.path.join(odbc, "odbcinst.ini")) as f:
        if "[MariaDB Unicode]" not in f.read():
            pytest.skip("MariaDB's ODBC driver is not installed")
    os.environ.setdefault("ODBCSYSINI", odbc)
    os.environ.setdefault("ODBCINI", os.path.join(state, "odbc.ini"))
    return _read_env(env)


@pytest.fixture(scope="session")
def maria_server():
    return _maria_server()


def maria_odbc_text(server, database):
    """The database text of `database` on the MariaDB server through ODBC:
    text in utf8mb4, changed rows counted as the rows matched."""
    return ("odbc:{DRIVER=MariaDB Unicode;SERVER=%s;PORT=%s;DATABASE=%s;CHARSET=utf8mb4;"
            "OPTION=2}" % (server["HOST"], server["PORT"], database))


def pg_text(server):
    """The database text of the PostgreSQL server."""
    return "postgresql://%s:%s/%s" % (server["PGHOST"], server["PGPORT"], server["PGDATABASE"])
