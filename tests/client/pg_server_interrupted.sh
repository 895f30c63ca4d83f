#!/usr/bin/env bash
# A PostgreSQL test server does not outlive a test run that is cut short.
#
#  1. A ctest run of its own, with the server as its fixture and one test
#     that waits, is killed hard (SIGKILL to ctest and its tests) once the
#     server is up: the server goes away and its folder with it.
#  2. A cluster whose owner and watcher are both killed is still running;
#     the next start, for another state folder, stops it.
#
# Its clusters are made in a folder of its own (TARV_PG_CLUSTERS): the
# orphan of case 2 must outlive its owner until the test's own next
# start, and a start of another run on the machine (every start reclaims
# the orphans it sees) would stop it first.
#
#   pg_server_interrupted.sh PG_TEST_SERVER_SCRIPT CTEST
# Exits 77 (skipped) when no server binaries are installed.
set -euo pipefail
script=${1:?pg-test-server.sh}
ctest=${2:?ctest}

tmp=$(mktemp -d)
# The server's user (postgres, when run as root) must pass through it.
clusters=$(mktemp -d /tmp/tarv-pgt.XXXXXX)
chmod 0711 "$clusters"
export TARV_PG_CLUSTERS=$clusters
run_pid=
owner_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -9 -- "-$run_pid" 2>/dev/null || true
  if [ -n "$owner_pid" ]; then
    kill -9 "$owner_pid" 2>/dev/null || true
    wait "$owner_pid" 2>/dev/null || true
  fi
  for d in run/pg second third; do
    bash "$script" stop "$tmp/$d" >/dev/null 2>&1 || true
  done
  bash "$script" reclaim >/dev/null 2>&1 || true
  rm -rf "$tmp" "$clusters"
}
trap cleanup EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# wait_for SECONDS COMMAND...: 0 once COMMAND succeeds, 1 when time is up.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  while ! "$@"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# postmaster STATE_DIR: the server's process and cluster folder, as
# "PID FOLDER".
postmaster() {
  local data= sock=
  # shellcheck disable=SC1091
  . "$1/state"
  echo "$(head -n 1 "$data/postmaster.pid") $sock"
}

# --- 1: ctest killed while its fixture's server runs -------------------
mkdir -p "$tmp/run"
cat >"$tmp/run/CTestTestfile.cmake" <<CTEST
add_test(pg_start bash "$script" start "$tmp/run/pg")
set_tests_properties(pg_start PROPERTIES FIXTURES_SETUP pg SKIP_RETURN_CODE 77)
add_test(uses_pg sleep 300)
set_tests_properties(uses_pg PROPERTIES FIXTURES_REQUIRED pg)
add_test(pg_stop bash "$script" stop "$tmp/run/pg")
set_tests_properties(pg_stop PROPERTIES FIXTURES_CLEANUP pg)
CTEST
# ctest leads a process group of its own, so that it and its tests are
# killed at once, as an interrupted run is.
(cd "$tmp/run" && exec setsid "$ctest" >"$tmp/run/ctest.log" 2>&1) &
run_pid=$!
if ! wait_for 90 test -f "$tmp/run/pg/server.env" -o -f "$tmp/run/pg/unavailable"; then
  cat "$tmp/run/ctest.log"
  echo "FAIL: the fixture did not start the server"
  exit 1
fi
if [ -f "$tmp/run/pg/unavailable" ]; then
  echo "no PostgreSQL server binaries installed: skipped"
  exit 77
fi
read -r pid folder < <(postmaster "$tmp/run/pg")
kill -0 "$pid" || fail "no server process $pid"
kill -9 -- "-$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
if wait_for 30 gone "$pid"; then
  echo "1: the server of the killed run stopped"
else
  fail "the server of the killed run still runs (process $pid)"
fi
wait_for 10 test ! -e "$folder" || fail "its folder $folder is still there"
[ ! -e "$tmp/run/pg/server.env" ] || fail "its state folder still names it"

# --- 2: owner and watcher killed; the next start reclaims ----------------
sleep 300 &
owner_pid=$!
bash "$script" start "$tmp/second" "$owner_pid"
read -r pid folder < <(postmaster "$tmp/second")
watcher=$(pgrep -f -x "bash $(cd "$(dirname "$script")" && pwd)/$(basename "$script") watch $folder" || true)
[ -n "$watcher" ] || fail "no watcher for $folder"
[ -n "$watcher" ] && kill -9 $watcher
kill -9 "$owner_pid"
wait "$owner_pid" 2>/dev/null || true
owner_pid=
# What every start of another run does first: it must not see this
# test's clusters.
env -u TARV_PG_CLUSTERS bash "$script" reclaim
sleep 2
kill -0 "$pid" || fail "the server stopped without its watcher: the case is not shown"
bash "$script" start "$tmp/third" $$
if wait_for 30 gone "$pid"; then
  echo "2: the next start stopped the server whose owner and watcher were killed"
else
  fail "the next start left the orphaned server running (process $pid)"
fi
[ ! -e "$folder" ] || fail "the orphaned cluster's folder $folder is still there"
bash "$script" stop "$tmp/third"

[ "$failed" -eq 0 ]
