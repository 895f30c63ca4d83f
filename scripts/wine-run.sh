#!/usr/bin/env bash
# Runs a Windows program under Wine, in the prefix that WINEPREFIX names
# (a folder of the build tree; default ./wineprefix), creating the prefix
# on first use.  No display is needed and Wine prints no debug output.
# Several runs may start at once: the first creates the prefix under a
# lock, the others wait for it.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

export WINEPREFIX=${WINEPREFIX:-$PWD/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko (the prefix is made without asking to download them),
# and no debugger that would wait on a crashed program.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

ready="$WINEPREFIX/.tarvix-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    rm -rf "$WINEPREFIX"
    echo "wine-run: creating the Wine prefix $WINEPREFIX" >&2
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: no prefix was made" >&2; exit 1; }
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi

exec wine "$@"
