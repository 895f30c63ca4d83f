#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack (what `make deb`
# does) into a scratch folder, unpacks them into a scratch root with
# dpkg -x and checks them: each package's files, the dependencies each
# declares (every library that a packaged program or library needs comes
# from a declared package; libsqlite3-0 always, libpq5 and libodbc2 when
# those engines are built), stripped binaries, and a host built against the
# unpacked development package running on the unpacked libraries.
#
# Environment: TARV_BUILD, TARV_SOURCE, TARV_DEB_STAGE (made afresh),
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
(cd "$TARV_BUILD" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 \
  || fail "cpack: $(cat "$work/cpack.log")"

v=$TARV_VERSION
so=$TARV_SOVERSION
runtime=libtarvcalt$so
declare -A deb files
for p in "$runtime" libtarvcalt-dev tarvsh; do
  found=("$work/out/${p}_${v}-"*.deb)
  [ -f "${found[0]}" ] || fail "no package $p in $(ls "$work/out")"
  deb[$p]=${found[0]}
  [ "$(dpkg-deb -f "${deb[$p]}" Package)" = "$p" ] || fail "${deb[$p]} is not $p"
  files[$p]=$(dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort | tr '\n' ' ')
  dpkg -x "${deb[$p]}" "$work/root"
done

# What each package holds.
want_runtime="usr/lib/libtarvcalt.so.$so usr/lib/libtarvcalt.so.$v usr/lib/libtarvclnt.so.$so usr/lib/libtarvclnt.so.$v "
want_dev="usr/include/tarvcalt.h usr/include/tarvclnt.h usr/lib/cmake/Tarvcalt/TarvcaltConfig.cmake usr/lib/cmake/Tarvcalt/TarvcaltConfigVersion.cmake usr/lib/libtarvcalt.so usr/lib/libtarvclnt.so usr/lib/pkgconfig/tarvcalt.pc usr/share/man/man3/tarvcalt.3 "
want_shell="usr/bin/tarvsh "
[ -f "$TARV_SOURCE/tools/tarvsh/tarvsh.1" ] && want_shell+="usr/share/man/man1/tarvsh.1 "
[ "${files[$runtime]}" = "$want_runtime" ] || fail "$runtime holds: ${files[$runtime]}"
[ "${files[libtarvcalt-dev]}" = "$want_dev" ] || fail "libtarvcalt-dev holds: ${files[libtarvcalt-dev]}"
[ "${files[tarvsh]}" = "$want_shell" ] || fail "tarvsh holds: ${files[tarvsh]}"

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
clnt="$work/root/usr/lib/libtarvclnt.so.$v"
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
flags=$(PKG_CONFIG_LIBDIR="$work/root/usr/lib/pkgconfig" pkg-config --cflags --libs tarvcalt)
# shellcheck disable=SC2086
"$TARV_CC" -std=c11 -Wall -Werror -o "$work/hello" "$TARV_SOURCE/examples/hello_host.c" $flags
out=$(cd "$work" && LD_LIBRARY_PATH="$work/root/usr/lib" ./hello hello.db) || fail "hello_host: $out"
[ "$out" = $'1 hello\n2 world\n2 rows' ] || fail "hello_host printed: $out"
version=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/tarvsh" --version) || fail "tarvsh: $version"
[ "$version" = "tarvsh $v" ] || fail "tarvsh --version: $version"
echo "deb_packages: $(cd "$work/out" && ls ./*.deb | tr '\n' ' ')checked"
