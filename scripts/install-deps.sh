#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the project needs that are
# missing.  Idempotent and quiet when everything is there.
#
# Each concern lists its packages in scripts/deps/NAME.list (one a line,
# '#' comments).  An optional scripts/deps/NAME.pre runs first when any of
# its packages is missing (for example to add a foreign architecture), and
# an optional scripts/deps/NAME.post after they are installed (for example
# to stop a service that a package started).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
posts=()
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
  [ -f "$here/deps/$name.post" ] && posts+=("$here/deps/$name.post")
  missing+=("${wanted[@]}")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
# Another install running on the machine holds dpkg's lock: wait for it
# rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock[@]}" update -qq
$SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
for post in "${posts[@]}"; do
  SUDO="$SUDO" bash "$post"
done
