#!/usr/bin/env bash
# Runs the ODBC export benchmark, then the short transactions on MariaDB
# (when tarvbench_odbc_oltp was built: MariaDB's C client library is
# installed) and, when tarvsh was built, its \import beside LOAD DATA
# LOCAL INFILE, on a private MariaDB server started for the run and stopped
# afterwards, with a private odbcinst.ini naming MariaDB's and SQLite's
# ODBC drivers:
#   bench/run-odbc.sh BUILD_DIR [--quick]
# The reports go to bench/results/odbc-export.md and odbc-oltp.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true
args=()
for a in "$@"; do
  # Only the arguments this benchmark knows are passed on.
  case "$a" in --quick) args+=("$a") ;; esac
done
state="$build/odbc-bench"
trap 'bash "$root/scripts/mariadb-test-server.sh" stop "$state"' EXIT
bash "$root/scripts/mariadb-test-server.sh" start "$state" 1
lib=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/odbc
mkdir -p "$state/odbc"
cat >"$state/odbc/odbcinst.ini" <<INI
[MariaDB Unicode]
Driver=$lib/libmaodbc.so
[SQLite3]
Driver=$lib/libsqlite3odbc.so
INI
: >"$state/odbc/odbc.ini"
ODBCSYSINI="$state/odbc" ODBCINI="$state/odbc/odbc.ini" \
  "$build/tarvbench_odbc" --env "$state/server.env" --data "$build/bench-data" \
  --out "$root/bench/results" "${args[@]}"
if [ -x "$build/tarvbench_odbc_oltp" ]; then
  shell=()
  if [ -x "$build/tarvsh" ]; then shell=(--tarvsh "$build/tarvsh"); fi
  ODBCSYSINI="$state/odbc" ODBCINI="$state/odbc/odbc.ini" \
    "$build/tarvbench_odbc_oltp" --env "$state/server.env" --out "$root/bench/results" \
    "${shell[@]}" "${args[@]}"
else
  echo "run-odbc: tarvbench_odbc_oltp not built (MariaDB's C client library, libmariadb-dev, is missing): the short transactions are skipped"
fi
