#!/usr/bin/env bash
# What configure says about the engines: a scratch tree configured on this
# machine names each engine the test tree has as built, with its library's
# version; configured where pkg-config finds every package but libpq and
# unixODBC, it still configures and names those two as not built, why, and
# the Debian package that brings each.
#
# Environment: TARV_SOURCE, TARV_BUILD, TARV_WITH_POSTGRES and
# TARV_WITH_ODBC (ON/OFF: the engines of the test tree).
set -euo pipefail
trap 'echo "configure_engines: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "configure_engines: $*" >&2; exit 1; }

work="$TARV_BUILD/configure-engines"
rm -rf "$work"
mkdir -p "$work/pc"

# summary LOG: the engine lines configure printed.
summary() { sed -n '/Engines of tarvclnt:/,+3p' "$1"; }

cmake -S "$TARV_SOURCE" -B "$work/all" -DTARV_TESTS=OFF >"$work/all.log" 2>&1 \
  || fail "configure: $(tail -n 20 "$work/all.log")"
all=$(summary "$work/all.log")
grep -Eq '^-- +sqlite +built \(libsqlite3 [0-9.]+\)$' <<<"$all" || fail "sqlite: $all"
if [ "$TARV_WITH_POSTGRES" = ON ]; then
  grep -Eq '^-- +postgresql +built \(libpq [0-9.]+\)$' <<<"$all" || fail "postgresql: $all"
fi
if [ "$TARV_WITH_ODBC" = ON ]; then
  grep -Eq '^-- +odbc +built \(unixODBC [0-9.]+\)$' <<<"$all" || fail "odbc: $all"
fi

# Every package pkg-config knows here, but libpq's and unixODBC's.
IFS=: read -ra dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for d in "${dirs[@]}"; do
  for pc in "$d"/*.pc; do
    [ -f "$pc" ] || continue
    case "$(basename "$pc")" in libpq.pc|odbc.pc|odbccr.pc|odbcinst.pc) continue ;; esac
    ln -sf "$pc" "$work/pc/"
  done
done
PKG_CONFIG_LIBDIR="$work/pc" PKG_CONFIG_PATH= \
  cmake -S "$TARV_SOURCE" -B "$work/without" -DTARV_TESTS=OFF >"$work/without.log" 2>&1 \
  || fail "configure without libpq and unixODBC: $(tail -n 20 "$work/without.log")"
without=$(summary "$work/without.log")
grep -Eq '^-- +sqlite +built ' <<<"$without" || fail "sqlite: $without"
grep -qx -- '--   postgresql  not built: pkg-config found no libpq (Debian: libpq-dev)' <<<"$without" \
  || fail "postgresql: $without"
grep -qx -- '--   odbc        not built: pkg-config found no unixODBC (Debian: unixodbc-dev)' <<<"$without" \
  || fail "odbc: $without"
grep -q 'CLI_HAVE_POSTGRES\|CLI_HAVE_ODBC' "$work/without/client/CMakeFiles/tarvclnt_obj.dir/flags.make" \
  && fail "the tree without libpq and unixODBC still builds their engines"
rm -rf "$work"
echo "configure_engines: the summary names the engines built and why the others are not"
