# killed_run.sh - sourced by the tests that show a private test server
# does not outlive a ctest run cut short (pg_server_interrupted.sh,
# mariadb_server_interrupted.sh): waiting for a condition, and the run of
# their own that they kill.

# within SECONDS COMMAND...: 0 once COMMAND succeeds, 1 when time is up.
within() {
  local tenths=$(($1 * 10))
  shift
  until "$@"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

# gone PID: the process has ended.
gone() { ! kill -0 "$1" 2>/dev/null; }

# start_killable_run CTEST DIR SECONDS SCRIPT [START_ARGS...]: a ctest run
# in DIR whose fixture starts a server (bash SCRIPT start DIR/db
# START_ARGS..., stopped again by bash SCRIPT stop DIR/db as the fixture's
# cleanup) for one test that only waits.  ctest leads a process group of
# its own, run_group, so that it and its tests are killed at once, as an
# interrupted run is (kill_run).  Returns 0 once the server is up (its
# DIR/db/server.env is written), 77 when it is not installed, 1 with
# ctest's output printed when it did not start within SECONDS.
start_killable_run() {
  local ctest=$1 dir=$2 seconds=$3 script=$4
  shift 4
  mkdir -p "$dir"
  cat >"$dir/CTestTestfile.cmake" <<CTEST
add_test(db_start bash "$script" start "$dir/db" $*)
set_tests_properties(db_start PROPERTIES FIXTURES_SETUP db SKIP_RETURN_CODE 77)
add_test(uses_db sleep 300)
set_tests_properties(uses_db PROPERTIES FIXTURES_REQUIRED db)
add_test(db_stop bash "$script" stop "$dir/db")
set_tests_properties(db_stop PROPERTIES FIXTURES_CLEANUP db)
CTEST
  (cd "$dir" && exec setsid "$ctest" >"$dir/ctest.log" 2>&1) &
  run_group=$!
  if ! within "$seconds" test -f "$dir/db/server.env" -o -f "$dir/db/unavailable"; then
    cat "$dir/ctest.log"
    echo "FAIL: the fixture did not start the server"
    return 1
  fi
  [ ! -f "$dir/db/unavailable" ] || return 77
}

# kill_run: SIGKILL to the run's whole group, waited for.
kill_run() {
  kill -9 -- "-$run_group"
  wait "$run_group" 2>/dev/null || true
  run_group=
}
