#!/usr/bin/env bash
# Runs the PostgreSQL paging benchmark on a private server started for the
# run and stopped afterwards:
#   bench/run-postgres.sh BUILD_DIR [tarvbench_pg arguments...]
# The report goes to bench/results/postgres-paging.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true
state="$build/pg-bench"
trap 'bash "$root/scripts/pg-test-server.sh" stop "$state"' EXIT
bash "$root/scripts/pg-test-server.sh" start "$state"
"$build/tarvbench_pg" --env "$state/server.env" --out "$root/bench/results" "$@"
