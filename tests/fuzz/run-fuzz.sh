#!/usr/bin/env bash
# Runs the fuzz targets of a libFuzzer build (build-fuzz/fuzz_NAME, made
# by tests/fuzz/CMakeLists.txt), all at once, each for the given number of
# seconds on the given number of workers, over a working corpus of its
# own: build-fuzz/corpus for fuzz_commands (seeded from tests/fuzz/corpus,
# found and crashes), build-fuzz/corpus-NAME for the others (seeded from
# tests/fuzz/NAME/seeds and crashes).  New inputs stay in the working
# corpus; a crash leaves its input in build-fuzz/artifacts (artifacts-NAME)
# and makes this script fail.  Add a crash input to the target's crashes
# folder once it is fixed, so that make test replays it.  To keep what a
# run of fuzz_commands reached, merge it into tests/fuzz/found:
#   cp -r tests/fuzz/corpus /tmp/m && build-fuzz/fuzz_commands -merge=1 \
#     -use_counters=0 /tmp/m "$PWD/build-fuzz/corpus"   (full paths), then
#   copy the files of /tmp/m that are not in tests/fuzz/corpus to found/.
#   usage: run-fuzz.sh BUILD_DIR SECONDS [JOBS [NAME...]]
# Without names every fuzz_* program of BUILD_DIR runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
shift $(($# < 3 ? $# : 3))
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && names+=("${f##*/fuzz_}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz_* program in $build" >&2
  exit 2
fi

# One target: its seeds into its working corpus, then the fuzzer; the
# output goes to fuzz-NAME.log (fuzz.log for fuzz_commands).
run_one() {
  local name=$1 work artifacts log dict=()
  if [ "$name" = commands ]; then
    work="$build/corpus" artifacts="$build/artifacts" log="$build/fuzz.log"
    mkdir -p "$work" "$artifacts"
    for d in corpus found crashes; do cp -n "$here/$d"/* "$work"/ 2>/dev/null || true; done
    dict=(-dict="$here/commands.dict")
  else
    work="$build/corpus-$name" artifacts="$build/artifacts-$name" log="$build/fuzz-$name.log"
    mkdir -p "$work" "$artifacts"
    for d in seeds crashes; do cp -n "$here/$name/$d"/* "$work"/ 2>/dev/null || true; done
    [ -f "$here/$name/dict" ] && dict=(-dict="$here/$name/dict")
  fi
  local args=(-max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096
              "${dict[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then
    args+=(-fork="$jobs" -ignore_crashes=0)
  fi
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz_$name" "${args[@]}" "$work") >"$log" 2>&1
}

pids=()
for name in "${names[@]}"; do
  if [ ! -x "$build/fuzz_$name" ]; then
    echo "run-fuzz: no fuzzer $build/fuzz_$name" >&2
    exit 2
  fi
  run_one "$name" &
  pids+=($!)
done
status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$build/fuzz-$name.log"
  [ "$name" = commands ] && log="$build/fuzz.log"
  # The last status lines and the final statistics (executions, their
  # rate, coverage); the whole output is in the log.
  echo "== fuzz_$name (${seconds} s, $jobs worker(s)):"
  grep -E '^#[0-9]+' "$log" | tail -n 2 || true
  grep -E 'stat::|ERROR|SUMMARY|Test unit written|crash-' "$log" || true
  if [ "$rc" -ne 0 ]; then
    echo "run-fuzz: fuzz_$name stopped with status $rc; see $log"
    status=$rc
  fi
done
exit "$status"
