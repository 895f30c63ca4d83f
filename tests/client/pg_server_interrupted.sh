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

# shellcheck source=killed_run.sh
. "$(dirname "$0")/killed_run.sh"

tmp=$(mktemp -d)
# The server's user (postgres, when run as root) must pass through it.
clusters=$(mktemp -d /tmp/tarv-pgt.XXXXXX)
chmod 0711 "$clusters"
export TARV_PG_CLUSTERS=$clusters
run_group=
owner_pid=
cleanup() {
  [ -n "$run_group" ] && kill -9 -- "-$run_group" 2>/dev/null || true
  if [ -n "$owner_pid" ]; then
    kill -9 "$owner_pid" 2>/dev/null || true
    wait "$owner_pid" 2>/dev/null || true
  fi
  for d in run/db second third; do
    bash "$script" stop "$tmp/$d" >/dev/null 2>&1 || true
  done
  bash "$script" reclaim >/dev/null 2>&1 || true
  rm -rf "$tmp" "$clusters"
}
trap cleanup EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# postmaster STATE_DIR: the server's process and cluster folder, as
# "PID FOLDER".
postmaster() {
  local data= sock=
  # shellcheck disable=SC1091
  . "$1/state"
  echo "$(head -n 1 "$data/postmaster.pid") $sock"
}

# --- 1: ctest killed while its fixture's server runs -------------------
started=0
start_killable_run "$ctest" "$tmp/run" 90 "$script" || started=$?
if [ "$started" -eq 77 ]; then
  echo "no PostgreSQL server binaries installed: skipped"
  exit 77
fi
[ "$started" -eq 0 ] || exit 1
read -r pid folder < <(postmaster "$tmp/run/db")
kill -0 "$pid" || fail "no server process $pid"
kill_run
if within 30 gone "$pid"; then
  echo "1: the server of the killed run stopped"
else
  fail "the server of the killed run still runs (process $pid)"
fi
within 10 test ! -e "$folder" || fail "its folder $folder is still there"
[ ! -e "$tmp/run/db/server.env" ] || fail "its state folder still names it"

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
if within 30 gone "$pid"; then
  echo "2: the next start stopped the server whose owner and watcher were killed"
else
  fail "the next start left the orphaned server running (process $pid)"
fi
[ ! -e "$folder" ] || fail "the orphaned cluster's folder $folder is still there"
bash "$script" stop "$tmp/third"

[ "$failed" -eq 0 ]
