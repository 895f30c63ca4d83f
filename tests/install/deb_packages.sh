#!/usr/bin/env bash
# Builds the Debian packages as a user does, with `make deb` (a Release tree
# for /usr of its own), unpacks them into a scratch root with dpkg -x and
# checks them: each package's files (libraries and tarvcalt.pc in the
# multiarch folder, compressed man pages with a page for each export, the
# copyright file and the changelog), the control files (a symbols file
# that lists exactly what each library exports, the ldconfig trigger and
# no maintainer script), the dependencies each declares (every library
# that a packaged program or library needs comes from a declared package;
# libsqlite3-0 always, libpq5 and libodbc2 when those engines are built),
# stripped binaries, and a host built against the unpacked development
# package running on the unpacked libraries.  deb_lintian then runs
# lintian on the same packages.
#
# Environment: TARV_BUILD, TARV_SOURCE, TARV_DEB_TREE (the tree make deb
# builds; its packages/ is made afresh), TARV_DEB_STAGE (made afresh),
# TARV_VERSION, TARV_SOVERSION, TARV_CC, TARV_WITH_POSTGRES and
# TARV_WITH_ODBC (ON/OFF: the engines built).
set -euo pipefail
# Output that a test reads is taken whole first (<<<): a reader that stops
# early would make the writer fail with SIGPIPE under pipefail.
trap 'echo "deb_packages: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "deb_packages: $*" >&2; exit 1; }

work="$TARV_DEB_STAGE"
rm -rf "$work"
mkdir -p "$work/root"
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$TARV_SOURCE" deb DEB_BUILD="$TARV_DEB_TREE" JOBS=2 \
  >"$work/make.log" 2>&1 || fail "make deb: $(tail -n 30 "$work/make.log")"
out="$TARV_DEB_TREE/packages"
grep -q 'CMAKE_BUILD_TYPE:STRING=Release$' "$TARV_DEB_TREE/CMakeCache.txt" \
  || fail "make deb did not build in Release"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="usr/lib/$multiarch"

v=$TARV_VERSION
so=$TARV_SOVERSION
runtime=libtarvcalt$so
declare -A deb files
for p in "$runtime" libtarvcalt-dev tarvsh; do
  found=("$out/${p}_${v}-"*.deb)
  [ -f "${found[0]}" ] || fail "no package $p in $(ls "$out")"
  deb[$p]=${found[0]}
  [ "$(dpkg-deb -f "${deb[$p]}" Package)" = "$p" ] || fail "${deb[$p]} is not $p"
  files[$p]=$(dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort | tr '\n' ' ')
  dpkg -x "${deb[$p]}" "$work/root"
done

# What each package holds (sorted as sort sorts them).
docs() { printf '%s ' "usr/share/doc/$1/changelog.Debian.gz" "usr/share/doc/$1/copyright" \
                      "usr/share/lintian/overrides/$1"; }
exports=(tarvdbs tarvexec tarvgetcolumnname tarvgetfield tarvlasterror tarvquerytomem
         tarvquerytomemdelim tarvregisterfuncs)
want() { printf '%s\n' "$@" | sort | tr '\n' ' '; }
want_runtime=$(want "$libdir/libtarvcalt.so.$so" "$libdir/libtarvcalt.so.$v" "$libdir/libtarvclnt.so.$so" \
  "$libdir/libtarvclnt.so.$v" $(docs "$runtime"))
want_dev=$(want usr/include/tarvcalt.h usr/include/tarvclnt.h usr/include/tarvarea.h \
  "$libdir/cmake/Tarvcalt/TarvcaltConfig.cmake" "$libdir/cmake/Tarvcalt/TarvcaltConfigVersion.cmake" \
  "$libdir/libtarvcalt.so" "$libdir/libtarvclnt.so" "$libdir/pkgconfig/tarvcalt.pc" \
  usr/share/man/man3/tarvcalt.3.gz $(printf 'usr/share/man/man3/%s.3.gz ' "${exports[@]}") \
  $(docs libtarvcalt-dev))
shell_files=(usr/bin/tarvsh $(docs tarvsh))
[ -f "$TARV_SOURCE/tools/tarvsh/tarvsh.1" ] && shell_files+=(usr/share/man/man1/tarvsh.1.gz)
want_shell=$(want "${shell_files[@]}")
[ "${files[$runtime]}" = "$want_runtime" ] || fail "$runtime holds: ${files[$runtime]}"
[ "${files[libtarvcalt-dev]}" = "$want_dev" ] || fail "libtarvcalt-dev holds: ${files[libtarvcalt-dev]}"
[ "${files[tarvsh]}" = "$want_shell" ] || fail "tarvsh holds: ${files[tarvsh]}"

# Every page of an export is a link to tarvcalt(3), and man finds it.
for e in "${exports[@]}"; do
  [ "$(readlink "$work/root/usr/share/man/man3/$e.3.gz")" = tarvcalt.3.gz ] || fail "$e.3.gz is no link to tarvcalt.3.gz"
  found=$(man -M "$work/root/usr/share/man" -w "$e") || fail "man -w $e found nothing"
  [ "$found" = "$work/root/usr/share/man/man3/tarvcalt.3.gz" ] || fail "man -w $e: $found"
done

# Copyright: machine-readable, with LICENSE's notice and text; the
# changelog's first entry is the package's version.
license_text=$(sed -n '/^Copyright (c) /,$p' "$TARV_SOURCE/LICENSE" | sed '1,2d')
for p in "$runtime" libtarvcalt-dev tarvsh; do
  c="$work/root/usr/share/doc/$p/copyright"
  head -n 1 "$c" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "$p: the copyright file is not machine-readable"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$TARV_SOURCE/LICENSE")" "$c" || fail "$p: no copyright notice"
  text=$(sed -n '/^License: Expat$/,$p' "$c" | sed -n '2,$p' | sed 's/^ //; s/^\.$//')
  [ "$(tail -n "$(wc -l <<<"$license_text")" <<<"$text")" = "$license_text" ] \
    || fail "$p: the licence text differs from LICENSE"
  top=$(zcat "$work/root/usr/share/doc/$p/changelog.Debian.gz" | head -n 1)
  [[ $top == "tarvix ($(dpkg-deb -f "${deb[$p]}" Version)) "* ]] || fail "$p: the changelog begins $top"
done

# Control files: the library package has a symbols file for exactly what
# each library exports, an ldconfig trigger, and no maintainer script.
control=$(dpkg-deb --ctrl-tarfile "${deb[$runtime]}" | tar -t | sort | tr '\n' ' ')
[ "$control" = "./ ./control ./md5sums ./shlibs ./symbols ./triggers " ] || fail "$runtime's control files: $control"
[ "$(dpkg-deb --info "${deb[$runtime]}" triggers)" = "activate-noawait ldconfig" ] || fail "$runtime's triggers"
symbols=$(dpkg-deb --info "${deb[$runtime]}" symbols)
for l in tarvcalt tarvclnt; do
  exported=$(nm -D --defined-only "$work/root/$libdir/lib$l.so.$v" | awk '{print $3 "@Base"}' | sort)
  listed=$(awk -v s="lib$l.so.$so" '/^[^ *]/ {on = ($1 == s && $2 == "'"$runtime"'" && $3 == "#MINVER#")} on && /^ / {print $1}' <<<"$symbols" | sort)
  [ -n "$exported" ] && [ "$exported" = "$listed" ] \
    || fail "lib$l: the symbols file lists other symbols than it exports: $(diff <(echo "$exported") <(echo "$listed") | tr '\n' ' ')"
done
for p in libtarvcalt-dev tarvsh; do
  control=$(dpkg-deb --ctrl-tarfile "${deb[$p]}" | tar -t | sort | tr '\n' ' ')
  [ "$control" = "./ ./control ./md5sums " ] || fail "$p's control files: $control"
done
# md5sums names every file with its sum.
for p in "$runtime" libtarvcalt-dev tarvsh; do
  sums=$(dpkg-deb --info "${deb[$p]}" md5sums)
  (cd "$work/root" && md5sum --quiet -c <<<"$sums") || fail "$p: md5sums do not match"
  regular=$(dpkg-deb -c "${deb[$p]}" | awk '$1 ~ /^-/ {print $6}' | sed 's|^\./||' | sort)
  [ "$(awk '{print $2}' <<<"$sums" | sort)" = "$regular" ] || fail "$p: md5sums does not list every file"
done

# depends PACKAGE: the names in its Depends field, one a line.
depends() {
  dpkg-deb -f "${deb[$1]}" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -v '^$' || true
}
for p in libtarvcalt-dev tarvsh; do
  grep -q "$runtime (= $v-" <<<"$(dpkg-deb -f "${deb[$p]}" Depends)" \
    || fail "$p does not depend on $runtime of its version"
done
runtime_deps=$(depends "$runtime")
grep -qx libsqlite3-0 <<<"$runtime_deps" || fail "$runtime does not depend on libsqlite3-0"
if [ "$TARV_WITH_POSTGRES" = ON ]; then
  grep -qx libpq5 <<<"$runtime_deps" || fail "$runtime does not depend on libpq5"
fi
clnt="$work/root/$libdir/libtarvclnt.so.$v"
if grep -q 'Shared library: \[libodbc' <<<"$(readelf -d "$clnt")" || [ "$TARV_WITH_ODBC" = ON ]; then
  grep -qx libodbc2 <<<"$runtime_deps" || fail "$runtime does not depend on libodbc2"
fi
grep -q 'libtarvcalt' <<<"$runtime_deps" && fail "$runtime depends on itself"
grep -qx './shlibs' <<<"$(dpkg-deb --ctrl-tarfile "${deb[$runtime]}" | tar -t)" \
  || fail "$runtime has no shlibs file"

# Every library a packaged file needs is in the package itself or comes from
# a package it declares.
cache=$(ldconfig -p)
for p in "$runtime" tarvsh; do
  declared=$(depends "$p")
  for f in ${files[$p]}; do
    path="$work/root/$f"
    [ -L "$path" ] && continue
    kind=$(file -b "$path")
    [[ $kind == ELF* ]] || continue
    [[ $kind == *"not stripped"* ]] && fail "$f is not stripped"
    for needed in $(readelf -d "$path" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      case "$needed" in libtarvclnt.so.*|libtarvcalt.so.*) continue ;; esac
      lib=$(awk -v n="$needed" '$1 == n && /x86-64/ {print $NF; exit}' <<<"$cache")
      [ -n "$lib" ] || fail "$f needs $needed, which this machine does not have"
      owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")")
      owner=${owner%%:*}
      grep -qx "$owner" <<<"$declared" || fail "$p: $f needs $needed from $owner, not declared"
    done
  done
done

# The unpacked development package builds a host, which runs on the
# unpacked libraries; the unpacked shell runs on them without a library path.
flags=$(PKG_CONFIG_LIBDIR="$work/root/$libdir/pkgconfig" pkg-config --cflags --libs tarvcalt)
# shellcheck disable=SC2086
"$TARV_CC" -std=c11 -Wall -Werror -o "$work/hello" "$TARV_SOURCE/examples/hello_host.c" $flags
out=$(cd "$work" && LD_LIBRARY_PATH="$work/root/$libdir" ./hello hello.db) || fail "hello_host: $out"
[ "$out" = $'1 hello\n2 world\n2 rows' ] || fail "hello_host printed: $out"
version=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/tarvsh" --version) || fail "tarvsh: $version"
[ "$version" = "tarvsh $v" ] || fail "tarvsh --version: $version"
echo "deb_packages: $(cd "$out" && ls ./*.deb | tr '\n' ' ')checked"
