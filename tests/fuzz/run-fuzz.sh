#!/usr/bin/env bash
# Runs the fuzz target: build-fuzz/fuzz_commands over a working corpus
# (build-fuzz/corpus, seeded from tests/fuzz/corpus, found and crashes)
# for the given number of seconds on the given number of workers.  New
# inputs stay in the working corpus; a crash leaves its input in
# build-fuzz/artifacts and makes this script fail.  Add a crash input to
# tests/fuzz/crashes once it is fixed, so that make test replays it.  To
# keep what a run reached, merge it into tests/fuzz/found:
#   cp -r tests/fuzz/corpus /tmp/m && build-fuzz/fuzz_commands -merge=1 \
#     -use_counters=0 /tmp/m "$PWD/build-fuzz/corpus"   (full paths), then
#   copy the files of /tmp/m that are not in tests/fuzz/corpus to found/.
#   usage: run-fuzz.sh BUILD_DIR SECONDS [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
work="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"
cp -n "$here"/corpus/* "$work"/ 2>/dev/null || true
cp -n "$here"/found/* "$work"/ 2>/dev/null || true
cp -n "$here"/crashes/* "$work"/ 2>/dev/null || true
cd "$build"
args=(-max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096
      -dict="$here/commands.dict" -artifact_prefix="$artifacts/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs" -ignore_crashes=0)
fi
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/fuzz_commands" "${args[@]}" "$work" >"$build/fuzz.log" 2>&1 || status=$?
# The last status lines and the final statistics (executions per second,
# coverage); the whole output is in build-fuzz/fuzz.log.
grep -E '^#[0-9]+' "$build/fuzz.log" | tail -n 3 || true
grep -E 'stat::|ERROR|SUMMARY|Test unit written|crash-' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  echo "run-fuzz: the fuzzer stopped with status $status; see $build/fuzz.log"
fi
exit "$status"
