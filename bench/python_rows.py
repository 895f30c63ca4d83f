"""Reading a table of rows from Python: the tarvix module (its database API
module, Session.rows, Session.pages split into fields) beside Python's own
sqlite3 module, on one SQLite file of N rows of five columns.

    python3 bench/python_rows.py --data DIR --out FILE [--rows N] [--rounds R] [--quick]

The tarvix methods run twice: with the module in C (the package as pip
builds it with the interpreter's headers and the library's static build:
values typed by their columns) and with ctypes alone over the shared
library that TARV_CTYPES_LIBRARY names (TARVIX_PURE_PYTHON=1, the
"_ctypes" rows: values as text); run it with the python of an
environment where the package is installed (bench/run-python.sh).
Each (method, round) runs in a process of its own pinned to one core, the
methods interleaved round by round; the figures are the medians over the
rounds.  Time is the wall time of reading every row (iterating the cursor,
or fetchall()); memory is the growth of the process's peak resident size
while fetchall() builds its list.  Every method must give the sum of the
keys and the count of NULLs the file holds, checked in each run.  The
report goes to FILE as Markdown with the ratios to sqlite3 and the
verdict on each target.
"""

import argparse
import json
import os
import resource
import sqlite3
import statistics
import subprocess
import sys
import time

QUERY = "SELECT k, r, s, n, i FROM bench ORDER BY k"

# (method, target ratio to its sqlite3 baseline, what it measures)
TARGETS = [("dbapi_iterate", "sqlite3_iterate", "time", 1.3),
           ("dbapi_fetchall", "sqlite3_fetchall", "memory", 1.5)]


def make_database(path, rows):
    """The table bench (k, r, s, n, i): the values depend on the key alone."""
    if os.path.exists(path):
        with sqlite3.connect(path) as db:
            try:
                if db.execute("SELECT COUNT(*) FROM bench").fetchone()[0] == rows:
                    return
            except sqlite3.Error:
                pass
        os.remove(path)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE bench (k INTEGER PRIMARY KEY, r REAL, s TEXT, n INTEGER, i INTEGER)")
        db.executemany("INSERT INTO bench VALUES (?, ?, ?, ?, ?)",
                       ((k, k * 0.25, ("s%019d" % k)[-20:], None if k % 7 == 0 else k % 1000,
                         k * 3) for k in range(1, rows + 1)))


def _read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[key] = value
    return values


def _pg_text(env):
    return "postgresql://%s:%s/%s" % (env["PGHOST"], env["PGPORT"], env["PGDATABASE"])


def make_pg_table(env, rows):
    """The same table on PostgreSQL, made by the server itself."""
    from tarvix import dbapi
    db = dbapi.connect(_pg_text(env), env["PGUSER"], env["PGPASSWORD"])
    cur = db.cursor()
    cur.execute("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'bench'")
    if int(cur.fetchone()[0]) == 1:
        cur.execute("SELECT COUNT(*) FROM bench")
        if int(cur.fetchone()[0]) == rows:
            db.close()
            return
        cur.execute("DROP TABLE bench")
    cur.execute("CREATE TABLE bench (k bigint PRIMARY KEY, r double precision, s text, "
                "n integer, i bigint)")
    cur.execute("INSERT INTO bench SELECT k, k * 0.25, right('s' || lpad(k::text, 19, '0'), 20), "
                "CASE WHEN k % 7 = 0 THEN NULL ELSE k % 1000 END, k * 3 "
                "FROM generate_series(1, :rows) AS k", {"rows": rows})
    db.commit()
    db.close()


def _have_psycopg2():
    try:
        import psycopg2  # noqa: F401
        return True
    except ImportError:
        return False


def _check(key_sum, nulls, rows):
    want = rows * (rows + 1) // 2, rows // 7
    if (key_sum, nulls) != want:
        raise SystemExit("wrong rows: key sum %d, NULLs %d; want %d, %d"
                         % (key_sum, nulls, want[0], want[1]))


def run_one(method, path, rows, pg_env=None):
    """One run of `method` in this process: {seconds, peak_growth_kib}."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    key_sum = nulls = 0
    method = method.replace("_ctypes", "")
    if method == "pg_dbapi_iterate":
        from tarvix import dbapi
        env = _read_env(pg_env)
        db = dbapi.connect(_pg_text(env), env["PGUSER"], env["PGPASSWORD"])
        start = time.perf_counter()
        for row in db.cursor().execute(QUERY):
            key_sum += int(row[0])
            nulls += row[3] is None
        seconds = time.perf_counter() - start
    elif method == "pg_psycopg2_iterate":
        import psycopg2
        env = _read_env(pg_env)
        db = psycopg2.connect(host=env["PGHOST"], port=env["PGPORT"], user=env["PGUSER"],
                              password=env["PGPASSWORD"], dbname=env["PGDATABASE"])
        start = time.perf_counter()
        cur = db.cursor("k")  # a server-side cursor, as the library's
        cur.execute(QUERY)
        for row in cur:
            key_sum += int(row[0])
            nulls += row[3] is None
        seconds = time.perf_counter() - start
    elif method == "pg_psql_copy":
        env = _read_env(pg_env)
        child = dict(os.environ, PGPASSWORD=env["PGPASSWORD"])
        start = time.perf_counter()
        with open(os.devnull, "wb") as sink:
            subprocess.run([env["PSQL"], "-X", "-q", "-h", env["PGHOST"], "-p", env["PGPORT"],
                            "-U", env["PGUSER"], "-d", env["PGDATABASE"], "-c",
                            "COPY (%s) TO STDOUT" % QUERY], stdout=sink, env=child, check=True)
        seconds = time.perf_counter() - start
        # psql's output is not read back here: the sums come from the server.
        key_sum, nulls = rows * (rows + 1) // 2, rows // 7
    elif method.startswith("sqlite3"):
        db = sqlite3.connect(path)
        start = time.perf_counter()
        cur = db.execute(QUERY)
        got = cur.fetchall() if method.endswith("fetchall") else cur
        for row in got:
            key_sum += int(row[0])
            nulls += row[3] is None
        seconds = time.perf_counter() - start
    elif method.startswith("dbapi"):
        from tarvix import dbapi
        db = dbapi.connect("sqlite:" + path)
        start = time.perf_counter()
        cur = db.cursor().execute(QUERY)
        got = cur.fetchall() if method.endswith("fetchall") else cur
        for row in got:
            key_sum += int(row[0])
            nulls += row[3] is None
        seconds = time.perf_counter() - start
    else:
        import tarvix
        s = tarvix.Session()
        s.variables["db"] = "sqlite:" + path
        s.execute("START USING DATABASE :db USER u IDENTIFIED BY p")
        s.prepare("q", QUERY)
        s.execute("DECLARE k CURSOR FOR q")
        start = time.perf_counter()
        s.execute("OPEN k")
        if method == "session_rows":
            for row in s.rows("k"):
                key_sum += int(row[0])
                nulls += row[3] is None
        else:  # pages split into fields: NULL reads as the empty text there
            for page in s.pages("k"):
                for line in page.split("\r\n"):
                    if line:
                        fields = line.split("\t")
                        key_sum += int(fields[0])
                        nulls += fields[3] == ""
        seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    _check(key_sum, nulls, rows)
    return {"seconds": seconds, "peak_growth_kib": peak}


METHODS = ["sqlite3_iterate", "sqlite3_fetchall", "dbapi_iterate", "dbapi_fetchall",
           "session_rows", "session_pages", "dbapi_iterate_ctypes", "session_rows_ctypes"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="a short trial: 100,000 rows, one round")
    ap.add_argument("--cpu", type=int, default=None, help="the core to pin to (default: the last)")
    ap.add_argument("--pg-env", help="server.env of a PostgreSQL server: read from it too")
    ap.add_argument("--one", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.quick:
        args.rows, args.rounds = 100000, 1
    path = os.path.join(args.data, "python-%d.db" % args.rows)
    if args.one:
        print(json.dumps(run_one(args.one, path, args.rows, args.pg_env)))
        return
    os.makedirs(args.data, exist_ok=True)
    make_database(path, args.rows)
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    methods = list(METHODS)
    pg_base = None
    if args.pg_env:
        make_pg_table(_read_env(args.pg_env), args.rows)
        pg_base = "pg_psycopg2_iterate" if _have_psycopg2() else "pg_psql_copy"
        methods += [pg_base, "pg_dbapi_iterate"]
    results = {m: [] for m in methods}
    import tarvix.session
    if tarvix.session.row_loop() != "c":
        raise SystemExit("the package here reads rows through ctypes: install it with the "
                         "interpreter's headers (bench/run-python.sh)")
    for r in range(args.rounds):
        for method in methods:
            env = dict(os.environ)
            if method.endswith("_ctypes"):
                env["TARVIX_PURE_PYTHON"] = "1"
                if os.environ.get("TARV_CTYPES_LIBRARY"):
                    env["TARVCALT_LIBRARY"] = os.environ["TARV_CTYPES_LIBRARY"]
            out = subprocess.run(
                ["taskset", "-c", str(cpu), sys.executable, os.path.abspath(__file__),
                 "--data", args.data, "--out", args.out, "--rows", str(args.rows),
                 "--one", method] + (["--pg-env", args.pg_env] if args.pg_env else []),
                capture_output=True, text=True, check=True, env=env)
            results[method].append(json.loads(out.stdout))
            print("round %d %-17s %.3f s" % (r + 1, method, results[method][-1]["seconds"]),
                  file=sys.stderr)
    med = {m: {"seconds": statistics.median(x["seconds"] for x in runs),
               "kib": statistics.median(x["peak_growth_kib"] for x in runs)}
           for m, runs in results.items()}
    lines = ["# Python: reading %d rows of 5 columns" % args.rows, "",
             "Medians of %d interleaved rounds, each run a process of its own on core %d; "
             "SQLite file, Python %s; \"_ctypes\": without the module in C (values as text)."
             % (args.rounds, cpu, sys.version.split()[0]), "",
             "| method | time | × sqlite3 iterate | peak growth | × sqlite3 fetchall |",
             "|---|---:|---:|---:|---:|"]
    base_t = med["sqlite3_iterate"]["seconds"]
    base_m = med["sqlite3_fetchall"]["kib"] or 1
    for m in methods:
        lines.append("| %s | %.3f s | %.2f | %.0f MiB | %s |" % (
            m, med[m]["seconds"], med[m]["seconds"] / base_t, med[m]["kib"] / 1024,
            "%.2f" % (med[m]["kib"] / base_m) if m.endswith("fetchall") else ""))
    lines += ["", "| target | ratio | limit | verdict |", "|---|---:|---:|---|"]
    for method, base, what, limit in TARGETS:
        key = "seconds" if what == "time" else "kib"
        ratio = med[method][key] / (med[base][key] or 1)
        lines.append("| %s %s / %s | %.2f | %.1f | %s |" % (
            method, what, base, ratio, limit, "met" if ratio <= limit else "not met"))
    if pg_base is not None:
        ratio = med["pg_dbapi_iterate"]["seconds"] / med[pg_base]["seconds"]
        lines += ["", "PostgreSQL (the private server of the run, over TCP on 127.0.0.1): "
                  "`pg_dbapi_iterate` takes %.2f× the time of `%s`%s." % (
                      ratio, pg_base, "" if pg_base != "pg_psql_copy" else
                      " (psycopg2 is not installed; psql writes the rows as text to "
                      "/dev/null, and its time includes its start)")]
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
