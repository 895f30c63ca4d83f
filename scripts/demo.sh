#!/usr/bin/env bash
# Runs the main job: the tour of the command language in tarvsh, on an
# embedded SQLite database under the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/tarvsh" ]; then
  echo "demo: $build/tarvsh is not built" >&2
  exit 1
fi
exec "$build/tarvsh" -v db="sqlite:$build/tour.db" examples/tour.tsql
