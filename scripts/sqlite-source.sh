#!/usr/bin/env bash
# Makes the SQLite amalgamation (sqlite3.c, sqlite3.h) for the Windows
# build from Debian's own source package, of exactly the version that the
# Linux build uses (the source of the installed libsqlite3-dev).
#
#   scripts/sqlite-source.sh DEST      make it in DEST
#   scripts/sqlite-source.sh --check   only say whether apt can fetch it
#
# DEST (inside a build tree) receives sqlite3.c, sqlite3.h, the Debian
# feature flags (debian-cflags.txt) and a VERSION stamp.  Nothing of the
# SQLite sources is written outside DEST's parent folder, and nothing of
# the machine's: apt-get source needs deb-src entries, which the
# dependency step adds (make deps, scripts/deps/windows.post); without
# them this fails and says so.  Idempotent: a DEST whose stamp names the
# wanted version is left as it is.
set -euo pipefail

dest=${1:?usage: sqlite-source.sh DEST | --check}

pkg=$(dpkg-query -W -f='${source:Package}' libsqlite3-dev)
ver=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
[ -n "$pkg" ] && [ -n "$ver" ] || { echo "sqlite-source: libsqlite3-dev is not installed" >&2; exit 1; }

if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$pkg $ver" ] &&
   [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ]; then
  exit 0
fi

have_source() {
  apt-cache showsrc --only-source "$pkg" 2>/dev/null | grep -x "Version: $ver" >/dev/null
}

if ! have_source; then
  cat >&2 <<MSG
sqlite-source: apt cannot fetch the source package $pkg $ver, from which the
Windows build makes its SQLite: the machine has no deb-src entries, or its
package lists predate this version.  Run \`make deps\` (scripts/install-deps.sh),
which adds the entries and updates the lists; then configure again.
MSG
  exit 1
fi
[ "$dest" = --check ] && exit 0

work="$dest.work"
rm -rf "$work"
mkdir -p "$work"
echo "sqlite-source: fetching and unpacking $pkg $ver"
(cd "$work" && apt-get source -qq --only-source "$pkg=$ver" >/dev/null 2>"$work/apt.log") || {
  cat "$work/apt.log" >&2
  exit 1
}
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
[ -n "$tree" ] || { echo "sqlite-source: nothing unpacked" >&2; exit 1; }

# The unpacked version must be the one the Linux build links.
got=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
if [ "$got" != "$ver" ]; then
  echo "sqlite-source: unpacked $got, but libsqlite3-dev is $ver" >&2
  exit 1
fi

echo "sqlite-source: generating the amalgamation"
mkdir -p "$work/bld"
# The generators run here, so they are built with the machine's own
# compiler whatever a cross build has put into the environment.
(cd "$work/bld" &&
   env -u CFLAGS -u CPPFLAGS -u LDFLAGS -u CXX CC=gcc \
     "$tree/configure" --disable-tcl >"$work/configure.log" 2>&1 &&
   env -u CFLAGS -u CPPFLAGS -u LDFLAGS -u CXX CC=gcc \
     make sqlite3.c >"$work/make.log" 2>&1) || {
  tail -n 30 "$work/configure.log" "$work/make.log" >&2 2>/dev/null || true
  exit 1
}

# The feature switches Debian compiles its library with, so that the
# Windows engine behaves like the Linux one.
flags=$(awk '/^export CFLAGS/ { on = 1 } on { print; if ($0 !~ /\\$/) on = 0 }' "$tree/debian/rules" |
          grep -oE -- '-DSQLITE_[A-Z_0-9]+(=[^[:space:]\\]+)?' | sort -u || true)

mkdir -p "$dest"
cp "$work/bld/sqlite3.c" "$work/bld/sqlite3.h" "$dest/"
printf '%s\n' $flags >"$dest/debian-cflags.txt"
echo "$pkg $ver" >"$dest/VERSION"
rm -rf "$work"
echo "sqlite-source: $pkg $ver ready in $dest"
