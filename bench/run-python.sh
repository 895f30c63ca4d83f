#!/usr/bin/env bash
# Reading rows from Python beside Python's sqlite3 module:
#   bench/run-python.sh BUILD_DIR [python_rows.py arguments...]
# BUILD_DIR holds the bench build's libraries: the package is installed
# with pip into BUILD_DIR/python-venv, its own build backend compiling the
# module in C against Debian's python3-dev and BUILD_DIR's static library
# (TARVIX_BUILD); it runs over BUILD_DIR's libtarvclnt.so.0, and its
# "_ctypes" methods over BUILD_DIR's libtarvcalt.so.  The database is kept
# in BUILD_DIR/bench-data, the report goes to
# bench/results/python-rows.md.  A private PostgreSQL server is started
# for the run (and stopped afterwards) to read the same rows from it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
shift || true
python=/usr/bin/python3
venv="$build/python-venv"
rm -rf "$venv" "$build/python-package"
mkdir -p "$build/python-package"
cp -r "$root/bindings/python/pyproject.toml" "$root/bindings/python/src" \
  "$root/bindings/python/build_backend" "$build/python-package/"
# Debian's site packages for psycopg2 (python3-psycopg2, bench.list).
"$python" -m venv --system-site-packages "$venv"
TARVIX_BUILD="$build" "$venv/bin/python" -m pip install --quiet --no-index \
  --disable-pip-version-check "$build/python-package"
state="$build/pg-bench-python"
trap 'bash "$root/scripts/pg-test-server.sh" stop "$state"' EXIT
pg=()
if bash "$root/scripts/pg-test-server.sh" start "$state" && [ -f "$state/server.env" ]; then
  pg=(--pg-env "$state/server.env")
fi
LD_LIBRARY_PATH="$build" TARV_CTYPES_LIBRARY="$build/libtarvcalt.so" \
  "$venv/bin/python" "$root/bench/python_rows.py" \
  --data "$build/bench-data" --out "$root/bench/results/python-rows.md" "${pg[@]}" "$@"
