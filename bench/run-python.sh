#!/usr/bin/env bash
# Reading rows from Python beside Python's sqlite3 module:
#   bench/run-python.sh BUILD_DIR [python_rows.py arguments...]
# BUILD_DIR holds libtarvcalt.so (the bench build's); the package is
# installed with pip (its own build backend compiles the row loop in C
# against Debian's python3-dev) into BUILD_DIR/python-venv, the database
# is kept in BUILD_DIR/bench-data, the report goes to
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
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check \
  "$build/python-package"
state="$build/pg-bench-python"
trap 'bash "$root/scripts/pg-test-server.sh" stop "$state"' EXIT
pg=()
if bash "$root/scripts/pg-test-server.sh" start "$state" && [ -f "$state/server.env" ]; then
  pg=(--pg-env "$state/server.env")
fi
TARVCALT_LIBRARY="$build/libtarvcalt.so" "$venv/bin/python" "$root/bench/python_rows.py" \
  --data "$build/bench-data" --out "$root/bench/results/python-rows.md" "${pg[@]}" "$@"
