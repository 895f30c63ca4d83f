#!/usr/bin/env bash
# Builds examples/hello_host.c against the install that install_tree.sh
# made, once with `pkg-config --cflags --libs tarvcalt` and once as a CMake
# project with find_package(Tarvcalt), and runs both: each must load the
# installed libraries (never the build tree's) and print the example's rows.
# The example of the installed man page is built and run as well.
#
# Environment as for install_tree.sh, and TARV_CC, the C compiler.
set -euo pipefail
trap 'echo "install_hosts: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "install_hosts: $*" >&2; exit 1; }

root="$TARV_STAGE/root$TARV_PREFIX"
lib="$root/$TARV_LIBDIR"
work="$TARV_STAGE/hosts"
rm -rf "$work"
mkdir -p "$work"
expected=$'1 hello\n2 world\n2 rows'

# check NAME PROGRAM [ENV...]: PROGRAM runs in $work on the installed
# libraries and prints the expected rows.
check() {
  local name=$1 program=$2
  shift 2
  local l loaded
  for l in libtarvcalt libtarvclnt; do
    loaded=$(env "$@" ldd "$program" | sed -n "s/^\t$l.so.$TARV_SOVERSION => \(.*\) (.*/\1/p")
    [ -n "$loaded" ] && [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$lib")" ] \
      || fail "$name: $l does not come from the install: $(env "$@" ldd "$program")"
  done
  local out
  out=$(cd "$work" && env "$@" "$program" "$name.db") || fail "$name: the host failed: $out"
  [ "$out" = "$expected" ] || fail "$name printed: $out"
}

# pkg-config, seeing only the installed tarvcalt.pc.
flags=$(PKG_CONFIG_LIBDIR="$lib/pkgconfig" pkg-config --cflags --libs tarvcalt)
for flag in $flags; do
  case "$flag" in
    -I*) [ "$(realpath "${flag#-I}")" = "$(realpath "$root/$TARV_INCLUDEDIR")" ] || fail "pkg-config gives $flag" ;;
    -L*) [ "$(realpath "${flag#-L}")" = "$(realpath "$lib")" ] || fail "pkg-config gives $flag" ;;
    -ltarvcalt) ;;
    *) fail "pkg-config gives $flag" ;;
  esac
done
# shellcheck disable=SC2086
"$TARV_CC" -std=c11 -Wall -Wextra -Werror -o "$work/hello_pc" \
  "$TARV_SOURCE/examples/hello_host.c" $flags
check pkgconfig "$work/hello_pc" LD_LIBRARY_PATH="$lib"

# The example program of the installed man page (the first example of its
# section EXAMPLE), built the way the page says.
example="$work/man_example.c"
zcat "$root/$TARV_MANDIR/man3/tarvcalt.3.gz" |
  awk '/^\.SH EXAMPLE/ {s = 1} s && /^\.EX$/ {n++; next} /^\.EE$/ && n == 1 {exit} n == 1' |
  sed 's/\\-/-/g; s/\\e/\\/g' >"$example"
grep -q 'int main' "$example" || fail "the man page's first example is no program: $(cat "$example")"
# shellcheck disable=SC2086
"$TARV_CC" -std=c11 -Wall -Wextra -Werror -o "$work/man_example" "$example" $flags
out=$(cd "$work" && LD_LIBRARY_PATH="$lib" ./man_example) || fail "man page example: $out"
[ "$out" = hello ] || fail "the man page example printed: $out"

# A CMake project with find_package(Tarvcalt); CMake links it with a run
# path to the installed library folder, so no library path is needed.
cmake -S "$TARV_SOURCE/tests/install/consumer" -B "$work/cmake" \
  -DCMAKE_C_COMPILER="$TARV_CC" -DCMAKE_PREFIX_PATH="$root" \
  -DHOST_SOURCE="$TARV_SOURCE/examples/hello_host.c" >"$work/cmake.log" 2>&1 \
  || fail "cmake: $(cat "$work/cmake.log")"
found=$(sed -n 's/^Tarvcalt_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
[ "$found" = "$lib/cmake/Tarvcalt" ] || fail "find_package found $found"
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || fail "build: $(cat "$work/cmake.log")"
check cmake "$work/cmake/host" -u LD_LIBRARY_PATH
echo "install_hosts: hello_host built with pkg-config and with find_package, both ran"
