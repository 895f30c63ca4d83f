#!/usr/bin/env bash
# Installs as a user does, with `make install` (a Release tree of its own,
# installed stripped) and DESTDIR into a scratch folder, and checks what
# lands there: exactly the files of an install, the sonames and their
# links, stripped binaries without the compiler's sections, no path of the
# build or source tree in any file (binaries included), run paths that are
# relative, man pages that groff reads without a warning and that `man`
# finds by every export's name, LICENSE, each installed header compiling
# alone for a host in C and in C++, and the installed tarvsh running on the
# installed libraries alone.
#
# The environment (tests/install/CMakeLists.txt) names the trees: TARV_BUILD,
# TARV_SOURCE, TARV_RELEASE (the Release tree make install builds),
# TARV_STAGE (the scratch folder, made afresh), TARV_PREFIX, and the
# install folders TARV_LIBDIR, TARV_INCLUDEDIR, TARV_BINDIR, TARV_MANDIR
# (relative to the prefix), TARV_VERSION, TARV_SOVERSION, and the compilers
# TARV_CC and TARV_CXX.
set -euo pipefail
trap 'echo "install_tree: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "install_tree: $*" >&2; exit 1; }

rm -rf "$TARV_STAGE"
mkdir -p "$TARV_STAGE"
# The make of a ctest run started by make must not reach for its jobserver.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$TARV_SOURCE" install \
  RELEASE_BUILD="$TARV_RELEASE" PREFIX="$TARV_PREFIX" DESTDIR="$TARV_STAGE/root" JOBS=2 \
  >"$TARV_STAGE/install.log" 2>&1 || fail "make install: $(tail -n 30 "$TARV_STAGE/install.log")"
root="$TARV_STAGE/root$TARV_PREFIX"
[ -d "$root" ] || fail "nothing was installed under DESTDIR/prefix ($root)"
grep -q 'CMAKE_BUILD_TYPE:STRING=Release$' "$TARV_RELEASE/CMakeCache.txt" \
  || fail "make install did not build in Release"

# Exactly these files and links, nothing else (no static library, no test
# header, no test program).
v=$TARV_VERSION
so=$TARV_SOVERSION
expected=(
  "$TARV_BINDIR/tarvsh"
  "$TARV_INCLUDEDIR/tarvcalt.h"
  "$TARV_INCLUDEDIR/tarvclnt.h"
  "$TARV_INCLUDEDIR/tarvarea.h"
  "$TARV_LIBDIR/cmake/Tarvcalt/TarvcaltConfig.cmake"
  "$TARV_LIBDIR/cmake/Tarvcalt/TarvcaltConfigVersion.cmake"
  "$TARV_LIBDIR/libtarvcalt.so"
  "$TARV_LIBDIR/libtarvcalt.so.$so"
  "$TARV_LIBDIR/libtarvcalt.so.$v"
  "$TARV_LIBDIR/libtarvclnt.so"
  "$TARV_LIBDIR/libtarvclnt.so.$so"
  "$TARV_LIBDIR/libtarvclnt.so.$v"
  "$TARV_LIBDIR/pkgconfig/tarvcalt.pc"
  "share/doc/tarvix/LICENSE"
  "$TARV_MANDIR/man3/tarvcalt.3.gz"
)
exports=(tarvdbs tarvexec tarvgetcolumnname tarvgetfield tarvlasterror tarvquerytomem
         tarvquerytomemdelim tarvregisterfuncs)
for e in "${exports[@]}"; do expected+=("$TARV_MANDIR/man3/$e.3.gz"); done
# The shell's man page is installed once it is written.
[ -f "$TARV_SOURCE/tools/tarvsh/tarvsh.1" ] && expected+=("$TARV_MANDIR/man1/tarvsh.1.gz")
diff <(printf '%s\n' "${expected[@]}" | sort) \
     <(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) \
  || fail "the installed files differ from the expected ones (< expected, > installed)"

# Each installed header compiles alone, seeing only the installed folder:
# whatever it includes of ours is installed beside it.
for h in "$root/$TARV_INCLUDEDIR"/*.h; do
  out=$(printf '#include "%s"\n' "$(basename "$h")" |
    "$TARV_CC" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$root/$TARV_INCLUDEDIR" -x c - 2>&1) \
    || fail "$(basename "$h") alone, in C: $out"
  out=$(printf '#include "%s"\n' "$(basename "$h")" |
    "$TARV_CXX" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$root/$TARV_INCLUDEDIR" -x c++ - 2>&1) \
    || fail "$(basename "$h") alone, in C++: $out"
done

# Sonames and the links to them.
for lib in tarvcalt tarvclnt; do
  soname=$(readelf -d "$root/$TARV_LIBDIR/lib$lib.so.$v" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$so" ] || fail "lib$lib soname is '$soname'"
  [ "$(readlink "$root/$TARV_LIBDIR/lib$lib.so.$so")" = "lib$lib.so.$v" ] || fail "lib$lib.so.$so link"
  [ "$(readlink "$root/$TARV_LIBDIR/lib$lib.so")" = "lib$lib.so.$so" ] || fail "lib$lib.so link"
done

# Run paths: relative to the file itself, if any.
for f in "$root/$TARV_BINDIR/tarvsh" "$root/$TARV_LIBDIR"/lib*.so.$v; do
  readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n' |
    while read -r p; do
      [ -z "$p" ] && continue
      case "$p" in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$f has the run path '$p'" ;; esac
    done
done
# No file of the install, binaries included, names a folder of the build
# or source tree (assert texts, debugging information, generated files).
if grep -rl -e "$TARV_BUILD" -e "$TARV_SOURCE" -e "$TARV_RELEASE" "$root"; then
  fail "installed files above name the build or source tree"
fi

# The programs and libraries are stripped, of the compiler's sections too.
for f in "$root/$TARV_BINDIR/tarvsh" "$root/$TARV_LIBDIR"/lib*.so.$v; do
  kind=$(file -b "$f")
  [[ $kind == ELF* && $kind == *", stripped"* ]] || fail "$f is not stripped: $kind"
  sections=$(readelf -S -W "$f" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
  leftover=$(grep -E '^(\.comment|\.note|\.debug_.*|\.symtab)$' <<<"$sections" || true)
  [ -z "$leftover" ] || fail "$f keeps the sections: $leftover"
done

# The library publishes the eight exports and nothing else.
published=$(nm -D --defined-only "$root/$TARV_LIBDIR/libtarvcalt.so.$v" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$published" = "$(printf '%s ' "${exports[@]}")" ] || fail "libtarvcalt exports: $published"

cmp -s "$root/share/doc/tarvix/LICENSE" "$TARV_SOURCE/LICENSE" || fail "the installed LICENSE differs"

# Man pages: compressed, groff reads them without a warning, and man finds
# a page under every export's name and the shell's, in the install.
for page in "$root/$TARV_MANDIR"/man*/*; do
  gzip -t "$page" || fail "$page is not gzip"
  warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "groff on $page: $warnings"
done
names=("${exports[@]}" tarvcalt)
[ -f "$TARV_SOURCE/tools/tarvsh/tarvsh.1" ] && names+=(tarvsh)
for name in "${names[@]}"; do
  found=$(man -M "$root/$TARV_MANDIR" -w "$name" 2>&1) || fail "man -w $name: $found"
  [[ $found == "$root/$TARV_MANDIR/"* ]] || fail "man -w $name found $found, outside the install"
  text=$(man -M "$root/$TARV_MANDIR" -P cat "$name" 2>/dev/null | tr -s ' \n' ' ')
  grep -q -w "$name" <<<"$text" || fail "the page man shows for $name does not name it"
done

# The installed shell runs on the installed libraries, without a library
# path, and works.
loaded=$(env -u LD_LIBRARY_PATH ldd "$root/$TARV_BINDIR/tarvsh" |
  sed -n "s/^\tlibtarvclnt.so.$so => \(.*\) (.*/\1/p")
[ -n "$loaded" ] && [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$root/$TARV_LIBDIR")" ] \
  || fail "tarvsh does not load the installed libtarvclnt: $(ldd "$root/$TARV_BINDIR/tarvsh")"
db="$TARV_STAGE/shell.db"
out=$(env -u LD_LIBRARY_PATH "$root/$TARV_BINDIR/tarvsh" -e -v "db=sqlite:$db" \
  -c 'START USING DATABASE :db USER u IDENTIFIED BY p' \
  -c 'EXECUTE IMMEDIATE CREATE TABLE t (w TEXT)' \
  -c "EXECUTE IMMEDIATE INSERT INTO t VALUES ('installed')" \
  -c 'COMMIT' \
  -c 'PREPARE q FROM SELECT w FROM t' -c 'DECLARE k CURSOR FOR q' -c 'OPEN k' \
  -c 'FETCH k INTO :w' -c '\vars' 2>&1) || fail "tarvsh: $out"
grep -Eq '^ w +\| installed +\| +0$' <<<"$out" || fail "tarvsh gave: $out"
echo "install_tree: $TARV_PREFIX installed under $TARV_STAGE/root and checked"
