#!/usr/bin/env bash
# Peak memory of the client library's forward scan at 100 thousand and 10
# million rows: bench/client-scan.sh BUILD_DIR [ROWS...]
# BUILD_DIR holds tarvclnt_scan (configured with -DTARV_BENCH=ON); the
# databases are kept in BUILD_DIR/bench-data, the report goes to
# bench/results/client-scan.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true
exec "$build/tarvclnt_scan" --report "$build/bench-data" "$root/bench/results" "$@"
