#!/usr/bin/env bash
# The ODBC connection texts that the Windows zip's README.txt tells a user
# to write (cmake/dist-win32-README.txt.in) are read by the library as
# meant: each START USING DATABASE 'odbc:...' line, run by tarvsh on a
# driver manager that knows no driver and no data source, gets as far as
# the driver manager and fails there (-1503, CLI_E_ODBC_NO_DRIVER), not in
# the command's or the connection string's syntax.  (The same client
# library reads them on Windows; only the driver manager differs.)
#
# Environment: TARV_SOURCE, TARV_BUILD, TARV_WITH_ODBC.
set -euo pipefail
trap 'echo "win32_readme_texts: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "win32_readme_texts: $*" >&2; exit 1; }

[ "$TARV_WITH_ODBC" = ON ] || fail "the tree has no ODBC engine, which the README's texts need"
readme="$TARV_SOURCE/cmake/dist-win32-README.txt.in"
work="$TARV_BUILD/win32-readme-texts"
rm -rf "$work"
mkdir -p "$work"
: >"$work/odbcinst.ini"
: >"$work/odbc.ini"
mapfile -t lines < <(grep -E "^ +START USING DATABASE '?odbc:" "$readme" | sed 's/^ *//')
[ "${#lines[@]}" -ge 3 ] || fail "the README shows ${#lines[@]} ODBC connect lines"
for line in "${lines[@]}"; do
  rc=0
  out=$(cd "$work" && ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" \
        "$TARV_BUILD/tarvsh" -e -c "$line" 2>&1) || rc=$?
  [ "$rc" -eq 1 ] || fail "tarvsh answered $rc for: $line: $out"
  grep -q -- '-1503 CLI_E_ODBC_NO_DRIVER' <<<"$out" || fail "$line: $out"
done
rm -rf "$work"
echo "win32_readme_texts: ${#lines[@]} connection texts reach the driver manager"
