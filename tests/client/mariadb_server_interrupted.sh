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

# shellcheck source=killed_run.sh
. "$(dirname "$0")/killed_run.sh"

tmp=$(mktemp -d)
run_group=
cleanup() {
  [ -n "$run_group" ] && kill -9 -- "-$run_group" 2>/dev/null || true
  bash "$script" stop "$tmp/run/db" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

started=0
start_killable_run "$ctest" "$tmp/run" 120 "$script" 1 || started=$?
if [ "$started" -eq 77 ]; then
  echo "MariaDB is not installed: skipped"
  exit 77
fi
[ "$started" -eq 0 ] || exit 1
base=$(sed -n "s/^base='\(.*\)'$/\1/p" "$tmp/run/db/state")
pid=$(cat "$base/node1/mysqld.pid")
kill -0 "$pid" || { echo "FAIL: no server process $pid"; exit 1; }
kill_run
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
