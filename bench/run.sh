#!/usr/bin/env bash
# Runs the benchmarks: bench/run.sh BUILD_DIR [tarvbench arguments...]
# BUILD_DIR holds tarvbench (configured with -DTARV_BENCH=ON); the
# generated databases are kept in BUILD_DIR/bench-data between runs, the
# report and its plots go to bench/results/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true

# The SQLite ODBC driver: by its registered name when odbcinst knows it,
# else by the library's path.
driver=SQLite3
if ! odbcinst -q -d -n SQLite3 >/dev/null 2>&1; then
  driver=$(dpkg -L libsqliteodbc 2>/dev/null | grep '/libsqlite3odbc\.so$' | head -n1 || true)
  if [ -z "$driver" ]; then
    echo "bench: the SQLite ODBC driver (libsqliteodbc) is not installed" >&2
    exit 1
  fi
fi

exec "$build/tarvbench" --data "$build/bench-data" --out "$root/bench/results" \
  --odbc-driver "$driver" "$@"
