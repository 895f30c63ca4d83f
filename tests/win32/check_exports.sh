#!/usr/bin/env bash
# Reads the export table of tarvcalt.dll with the mingw objdump and
# compares it with the table the library publishes: module tarvcalt.dll,
# ordinal base 2, 310 slots (ordinals 2 to 311), exactly 32 names; each
# function under its plain name at k, _name@N at k+100, name@N at k+200
# and _name at k+300, all four at one address; the eight addresses
# distinct; every other ordinal empty.
#
#   check_exports.sh OBJDUMP tarvcalt.dll
set -euo pipefail
objdump=${1:?objdump}
dll=${2:?dll}

# k, plain name, argument bytes
table="2 tarvdbs 4
3 tarvexec 4
4 tarvgetfield 20
5 tarvgetcolumnname 20
6 tarvquerytomem 20
7 tarvlasterror 8
8 tarvregisterfuncs 8
11 tarvquerytomemdelim 28"

dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -p "$dll" >"$dump"

passed=0
failed=0
check() { # description, expected, actual
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: expected '$2', got '$3'"
  fi
}

field() { sed -n "s/^[[:space:]]*$1[[:space:]]*//p" "$dump" | head -n 1; }

check "module name" "tarvcalt.dll" "$(field 'Name' | awk '{print $2}')"
check "ordinal base" "2" "$(field 'Ordinal Base')"
check "address table slots" "310" "$((16#$(field 'Export Address Table' | head -n 1)))"
check "names" "32" "$((16#$(field '\[Name Pointer\/Ordinal\] Table')))"

# ordinal -> address, from "[ i] +base[ ord] rva Export RVA"
declare -A rva
while read -r ord addr; do
  rva[$ord]=$addr
done < <(sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] \([0-9a-f]*\) Export RVA$/\1 \2/p' "$dump")

# name -> ordinal, from "[ index] name" (index = ordinal - base)
declare -A ordinal
while read -r index name; do
  ordinal[$name]=$((index + 2))
done < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' "$dump")

check "names listed" "32" "${#ordinal[@]}"
check "ordinals with an address" "32" "${#rva[@]}"

declare -A expected_ordinals seen_address
while read -r k name n; do
  first=
  for form in "$name:0" "_$name@$n:100" "$name@$n:200" "_$name:300"; do
    export_name=${form%:*}
    ord=$((k + ${form##*:}))
    expected_ordinals[$ord]=1
    check "ordinal of $export_name" "$ord" "${ordinal[$export_name]:-none}"
    addr=${rva[$ord]:-none}
    [ -n "$first" ] || first=$addr
    check "address of $export_name (ordinal $ord) is that of $name" "$first" "$addr"
  done
  check "$name has an address of its own" "" "${seen_address[$first]:-}"
  seen_address[$first]=$name
done <<<"$table"

for ord in "${!rva[@]}"; do
  check "ordinal $ord belongs to the table" "1" "${expected_ordinals[$ord]:-0}"
done
for ord in 9 10 109 110 209 210 309 310 1 312; do
  check "ordinal $ord is empty" "none" "${rva[$ord]:-none}"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
