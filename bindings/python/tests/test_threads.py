"""Threads with sessions of their own: each thread's variables, connection
and rows stay its own while all of them run at once."""

import gc
import threading

import tarvix
from tarvix import codes

THREADS = 8
ROWS = 200


def _worker(tmp_path, k, barrier, results):
    try:
        with tarvix.Session() as s:
            v = s.variables
            v["db"] = "sqlite:" + str(tmp_path / ("thread%d.db" % k))
            barrier.wait()
            s.execute("START USING DATABASE :db USER u%d IDENTIFIED BY p" % k)
            s.execute("EXECUTE IMMEDIATE CREATE TABLE t (n INTEGER, who TEXT, note TEXT)")
            s.execute("PREPARE ins FROM INSERT INTO t VALUES (:n, :who, :note)")
            for n in range(ROWS):
                v.update(n=n, who="thread %d ✓" % k, note=None if n % 3 == 0 else str(n * k))
                s.execute("EXECUTE ins USING :n, :who, :note")
                if n % 50 == 0:
                    gc.collect()
            s.execute("COMMIT")
            s.execute("PREPARE q FROM SELECT n, who, note FROM t ORDER BY n")
            s.execute("DECLARE k CURSOR FOR q")
            s.execute("OPEN k")
            s.execute("FETCH k INTO :n, :who, :note")
            first = (v["n"], v["who"], v["note"])
            results[k] = (first, list(s.rows("k")))
    except BaseException as exc:  # reported by the main thread
        results[k] = exc


def test_threads_work_on_their_own_sessions_at_once(tmp_path):
    barrier = threading.Barrier(THREADS)
    results = {}
    threads = [threading.Thread(target=_worker, args=(tmp_path, k, barrier, results))
               for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(THREADS):
        result = results[k]
        assert not isinstance(result, BaseException), "thread %d: %r" % (k, result)
        first, rest = result
        assert first == ("0", "thread %d ✓" % k, None)
        expected = [(str(n), "thread %d ✓" % k, None if n % 3 == 0 else str(n * k))
                    for n in range(1, ROWS)]
        assert rest == expected


def test_a_connection_belongs_to_the_thread_that_made_it(sqlite):
    seen = []

    def other():
        with tarvix.Session() as s:
            try:
                s.execute("COMMIT")
            except tarvix.TarvixError as e:
                seen.append(e.code)

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert seen == [codes.HLI_NOT_CONNECTED]
    assert sqlite.execute("COMMIT") == 0
