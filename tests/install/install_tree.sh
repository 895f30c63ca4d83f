#!/usr/bin/env bash
# Installs the build tree with DESTDIR into a scratch folder and checks what
# lands there: exactly the files of an install, the sonames and their links,
# run paths that are relative (none into the build tree), the pkg-config
# file and the CMake package without a path of the build or source tree,
# man pages that groff reads without a warning, and the installed tarvsh
# running on the installed libraries alone.
#
# The environment (tests/install/CMakeLists.txt) names the trees: TARV_BUILD,
# TARV_SOURCE, TARV_STAGE (the scratch folder, made afresh), TARV_PREFIX,
# and the install folders TARV_LIBDIR, TARV_INCLUDEDIR, TARV_BINDIR,
# TARV_MANDIR (relative to the prefix), TARV_VERSION, TARV_SOVERSION.
set -euo pipefail
trap 'echo "install_tree: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "install_tree: $*" >&2; exit 1; }

rm -rf "$TARV_STAGE"
mkdir -p "$TARV_STAGE"
DESTDIR="$TARV_STAGE/root" cmake --install "$TARV_BUILD" --prefix "$TARV_PREFIX" >"$TARV_STAGE/install.log"
root="$TARV_STAGE/root$TARV_PREFIX"
[ -d "$root" ] || fail "nothing was installed under DESTDIR/prefix ($root)"

# Exactly these files and links, nothing else (no static library, no test
# header, no test program).
v=$TARV_VERSION
so=$TARV_SOVERSION
expected=(
  "$TARV_BINDIR/tarvsh"
  "$TARV_INCLUDEDIR/tarvcalt.h"
  "$TARV_INCLUDEDIR/tarvclnt.h"
  "$TARV_LIBDIR/cmake/Tarvcalt/TarvcaltConfig.cmake"
  "$TARV_LIBDIR/cmake/Tarvcalt/TarvcaltConfigVersion.cmake"
  "$TARV_LIBDIR/libtarvcalt.so"
  "$TARV_LIBDIR/libtarvcalt.so.$so"
  "$TARV_LIBDIR/libtarvcalt.so.$v"
  "$TARV_LIBDIR/libtarvclnt.so"
  "$TARV_LIBDIR/libtarvclnt.so.$so"
  "$TARV_LIBDIR/libtarvclnt.so.$v"
  "$TARV_LIBDIR/pkgconfig/tarvcalt.pc"
  "$TARV_MANDIR/man3/tarvcalt.3"
)
# The shell's man page is installed once it is written.
[ -f "$TARV_SOURCE/tools/tarvsh/tarvsh.1" ] && expected+=("$TARV_MANDIR/man1/tarvsh.1")
diff <(printf '%s\n' "${expected[@]}" | sort) \
     <(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) \
  || fail "the installed files differ from the expected ones (< expected, > installed)"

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
# The text files of the install name no folder of the build or source tree.
if grep -rl -e "$TARV_BUILD" -e "$TARV_SOURCE" "$root/$TARV_LIBDIR/pkgconfig" \
     "$root/$TARV_LIBDIR/cmake" "$root/$TARV_INCLUDEDIR"; then
  fail "installed files above name the build or source tree"
fi

# The library publishes the eight exports and nothing else.
exports=$(nm -D --defined-only "$root/$TARV_LIBDIR/libtarvcalt.so.$v" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "tarvdbs tarvexec tarvgetcolumnname tarvgetfield tarvlasterror tarvquerytomem tarvquerytomemdelim tarvregisterfuncs " ] \
  || fail "libtarvcalt exports: $exports"

# Man pages: groff reads them without a warning.
for page in "$root/$TARV_MANDIR"/man*/*; do
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff on $page: $warnings"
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
