#!/usr/bin/env bash
# Configuring the Windows tree on a machine whose apt cannot fetch the
# SQLite source package fails, says to run `make deps`, and writes nothing
# of the machine's: apt is pointed at an empty configuration of its own
# (APT_CONFIG: no sources, no package lists) and /etc/apt is compared
# before and after.
#
#   check_configure_needs_deps.sh SOURCE_DIR CMAKE
set -euo pipefail
src=${1:?source dir}
cmake=${2:?cmake}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/apt/sources.list.d" "$tmp/apt/lists/partial" "$tmp/apt/cache/archives/partial"
: >"$tmp/apt/sources.list"
cat >"$tmp/apt.conf" <<CONF
Dir::Etc::sourcelist "$tmp/apt/sources.list";
Dir::Etc::sourceparts "$tmp/apt/sources.list.d";
Dir::State::lists "$tmp/apt/lists";
Dir::Cache "$tmp/apt/cache";
CONF

snapshot() { find /etc/apt -printf '%p %s %T@\n' 2>/dev/null | sort; }
before=$(snapshot)
status=0
APT_CONFIG="$tmp/apt.conf" "$cmake" -S "$src" -B "$tmp/build" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake" >"$tmp/log" 2>&1 || status=$?
after=$(snapshot)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$status" -ne 0 ] || fail "the configure succeeded"
grep -q 'make deps' "$tmp/log" || fail "the message does not say to run make deps"
[ ! -e "$tmp/build/sqlite/sqlite3.c" ] || fail "an amalgamation was made"
[ "$before" = "$after" ] || fail "/etc/apt changed"
if [ "$failed" -ne 0 ]; then
  cat "$tmp/log"
  exit 1
fi
grep -A4 'make deps' "$tmp/log" | head -n 6
echo "the configure failed as it should"
