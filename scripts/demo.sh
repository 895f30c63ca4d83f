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
# The tour shows one error on purpose (a FETCH of a cursor that is not
# there), so the shell ends with status 1, as after any failed command.
status=0
"$build/tarvsh" -v db="sqlite:$build/tour.db" examples/tour.tsql || status=$?
if [ "$status" -ne 1 ]; then
  echo "demo: the tour ended with status $status, not the 1 of its one error" >&2
  exit 1
fi
