#!/usr/bin/env bash
# Runs the main job against the embedded SQLite engine.
set -euo pipefail
build=${1:-build}
if [ -x "$build/examples/hello_host" ]; then
  exec "$build/examples/hello_host" "$build/demo.db"
fi
echo "demo: nothing built to run yet" >&2
exit 1
