#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the project needs that are
# missing.  Idempotent and quiet when everything is there.
#
# Each concern lists its packages in scripts/deps/NAME.list (one a line,
# '#' comments).  An optional scripts/deps/NAME.pre runs first when any of
# its packages is missing (for example to add a foreign architecture); an
# optional scripts/deps/NAME.post runs after the install, every time (it
# sets up what the packages alone do not give, idempotently and quietly
# when there is nothing to do).  Only this step changes the machine: a
# build's configure never does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for list in "$here"/deps/*.list; do
  name=$(basename "$list" .list)
  wanted=()
  while read -r p _; do
    case "$p" in ''|'#'*) continue ;; esac
    installed "$p" || wanted+=("$p")
  done <"$list"
  [ ${#wanted[@]} -eq 0 ] && continue
  if [ -f "$here/deps/$name.pre" ]; then
    SUDO="$SUDO" bash "$here/deps/$name.pre"
  fi
  missing+=("${wanted[@]}")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # Another install running on the machine holds dpkg's lock: wait for it
  # rather than fail.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -qq
  $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for post in "$here"/deps/*.post; do
  [ -f "$post" ] || continue
  SUDO="$SUDO" bash "$post"
done
