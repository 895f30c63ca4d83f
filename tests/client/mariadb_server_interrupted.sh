#!/usr/bin/env bash
# A MariaDB test server does not outlive a test run that is cut short: a
# ctest run of its own, with the server as its fixture and a test that
# waits, is killed hard (SIGKILL to ctest and its tests) once the server
# is up; the watchdog that the start left stops the server and removes its
# folder.
#
#   mariadb_server_interrupted.sh MARIADB_TEST_SERVER_SCRIPT CTEST
# Exits 77 (skipped) when MariaDB is not installed.
set -euo pipefail
script=${1:?mariadb-test-server.sh}
ctest=${2:?ctest}

tmp=$(mktemp -d)
group=
cleanup() {
  [ -n "$group" ] && kill -9 -- "-$group" 2>/dev/null || true
  bash "$script" stop "$tmp/run/db" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# within SECONDS COMMAND...: 0 once COMMAND succeeds, 1 when time is up.
within() {
  local tenths=$(($1 * 10))
  shift
  until "$@"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

mkdir -p "$tmp/run"
cat >"$tmp/run/CTestTestfile.cmake" <<CTEST
add_test(db_start bash "$script" start "$tmp/run/db" 1)
set_tests_properties(db_start PROPERTIES FIXTURES_SETUP db SKIP_RETURN_CODE 77)
add_test(uses_db sleep 300)
set_tests_properties(uses_db PROPERTIES FIXTURES_REQUIRED db)
add_test(db_stop bash "$script" stop "$tmp/run/db")
set_tests_properties(db_stop PROPERTIES FIXTURES_CLEANUP db)
CTEST
# ctest leads a process group of its own, so that it and its tests are
# killed at once, as an interrupted run is.
(cd "$tmp/run" && exec setsid "$ctest" >"$tmp/run/ctest.log" 2>&1) &
group=$!
if ! within 120 test -f "$tmp/run/db/server.env" -o -f "$tmp/run/db/unavailable"; then
  cat "$tmp/run/ctest.log"
  echo "FAIL: the fixture did not start the server"
  exit 1
fi
if [ -f "$tmp/run/db/unavailable" ]; then
  echo "MariaDB is not installed: skipped"
  exit 77
fi
base=$(sed -n "s/^base='\(.*\)'$/\1/p" "$tmp/run/db/state")
pid=$(cat "$base/node1/mysqld.pid")
kill -0 "$pid" || { echo "FAIL: no server process $pid"; exit 1; }
kill -9 -- "-$group"
wait "$group" 2>/dev/null || true
group=
failed=0
if within 60 gone "$pid"; then
  echo "the server of the killed run stopped"
else
  echo "FAIL: the server of the killed run still runs (process $pid)"
  failed=1
fi
within 30 test ! -e "$base" || { echo "FAIL: its folder $base is still there"; failed=1; }
[ ! -e "$tmp/run/db/server.env" ] || { echo "FAIL: its state still names it"; failed=1; }
[ "$failed" -eq 0 ] || cat "$tmp/run/ctest.log"
exit "$failed"
