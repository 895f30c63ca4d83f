#!/usr/bin/env bash
# Reads the export table of tarvclnt.dll with the mingw objdump: it
# exports cli_ operations only, and none of the test switches (cli_test_)
# that only the client library's test build may carry.
#
#   check_client_exports.sh OBJDUMP tarvclnt.dll
set -euo pipefail
objdump=${1:?objdump}
dll=${2:?dll}

names=$("$objdump" -p "$dll" |
          sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
count=$(printf '%s\n' "$names" | grep -c . || true)
failed=0
if [ "$count" -lt 20 ]; then
  echo "FAIL: only $count exports read from $dll"
  failed=1
fi
while read -r name; do
  case "$name" in
    cli_test_*) echo "FAIL: test switch exported: $name"; failed=1 ;;
    cli_*) ;;
    *) echo "FAIL: export outside the cli_ operations: $name"; failed=1 ;;
  esac
done <<<"$names"
echo "$count exports read"
[ "$failed" -eq 0 ]
