#!/usr/bin/env bash
# Runs the short-transaction benchmark on a private PostgreSQL server
# started for the run and stopped afterwards, however the run ends:
#   bench/run-oltp.sh BUILD_DIR [tarvbench_oltp arguments...]
# The report goes to bench/results/postgres-oltp.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true
state="$build/pg-oltp"
# The server's watcher also stops it should this script be killed outright.
child=
trap 'bash "$root/scripts/pg-test-server.sh" stop "$state"' EXIT
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 130' INT TERM
bash "$root/scripts/pg-test-server.sh" start "$state" $$
# On a machine of four processors or more the server (and so every
# backend it starts) runs on the first half and the clients on the other:
# both tools alike, and neither is moved about by the load of a shared
# machine between one measurement and the next.
pin=()
cpus=$(nproc)
if [ "$cpus" -ge 4 ] && command -v taskset >/dev/null; then
  half=$((cpus / 2))
  data=$(. "$state/state" && echo "$data")
  taskset -pc "0-$((half - 1))" "$(head -1 "$data/postmaster.pid")" >/dev/null
  pin=(taskset -c "$half-$((cpus - 1))")
fi
# In the background and waited for, so that a signal to this script stops
# the benchmark and the server at once.
${pin[@]+"${pin[@]}"} "$build/tarvbench_oltp" --env "$state/server.env" --tarvsh "$build/tarvsh" \
  --out "$root/bench/results" "$@" &
child=$!
wait "$child"
