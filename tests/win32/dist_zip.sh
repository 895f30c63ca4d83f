#!/usr/bin/env bash
# The zip of `make dist-win32` as a Windows developer gets it: unpacks it
# into a scratch folder, checks what it holds (the licence among it),
# links examples/hello_host.c once against each import library (lib/libtarvcalt.dll.a for MinGW,
# lib/tarvcalt.lib for Microsoft's linker, here read by MinGW's ld) and runs
# both under Wine beside the zip's own DLLs.
#
#   dist_zip.sh ZIP CC OBJDUMP SOURCE_DIR SCRATCH
set -euo pipefail
trap 'echo "dist_zip: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "dist_zip: $*" >&2; exit 1; }

zip=$1 cc=$2 objdump=$3 source=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
top=$(cd "$work" && ls -d tarvix-*-win32)
dist="$work/$top"
listing=$(cd "$dist" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt README.txt bin/tarvcalt.dll bin/tarvclnt.dll include/tarvcalt.h lib/libtarvcalt.dll.a lib/tarvcalt.def lib/tarvcalt.lib " ] \
  || fail "the zip holds: $listing"
cmp -s "$dist/include/tarvcalt.h" "$source/include/tarvcalt.h" || fail "the header differs"
cmp -s "$dist/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt differs from LICENSE"

expected=$'1 hello\n2 world\n2 rows'
for kind in mingw msvc; do
  dir="$work/$kind"
  mkdir -p "$dir"
  cp "$dist/bin/tarvcalt.dll" "$dist/bin/tarvclnt.dll" "$dir/"
  if [ "$kind" = mingw ]; then
    link=(-L"$dist/lib" -ltarvcalt)
  else
    link=("$dist/lib/tarvcalt.lib")
  fi
  "$cc" -std=c11 -Wall -Wextra -Werror -static -I"$dist/include" \
    -o "$dir/hello_host.exe" "$source/examples/hello_host.c" "${link[@]}"
  # The program takes its exports from tarvcalt.dll, by the decorated names.
  imports=$("$objdump" -p "$dir/hello_host.exe")
  grep -q 'DLL Name: tarvcalt.dll' <<<"$imports" || fail "$kind: no import of tarvcalt.dll"
  grep -Eq '[[:space:]]tarvexec@4$' <<<"$imports" || fail "$kind: tarvexec@4 is not imported"
  out=$(cd "$dir" && bash "$here/../../scripts/wine-run.sh" ./hello_host.exe hello.db | tr -d '\r') \
    || fail "$kind: the host failed: $out"
  [ "$out" = "$expected" ] || fail "$kind: the host printed: $out"
done
echo "dist_zip: $top linked through both import libraries, both hosts ran"
