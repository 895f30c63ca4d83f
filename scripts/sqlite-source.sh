#!/usr/bin/env bash
# Makes the SQLite amalgamation (sqlite3.c, sqlite3.h) for the Windows
# build from Debian's own source package, of exactly the version that the
# Linux build uses (the source of the installed libsqlite3-dev).
#
#   scripts/sqlite-source.sh DEST
#
# DEST (inside a build tree) receives sqlite3.c, sqlite3.h, the Debian
# feature flags (debian-cflags.txt) and a VERSION stamp.  Nothing of the
# SQLite sources is written outside DEST's parent folder.  Idempotent: a
# DEST whose stamp names the wanted version is left as it is.
#
# apt-get source needs deb-src entries; when the machine has none, one
# file of deb-src entries for the same archives, suites and components as
# its deb entries is added (and apt-get update run) once.
set -euo pipefail

dest=${1:?usage: sqlite-source.sh DEST}
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo

pkg=$(dpkg-query -W -f='${source:Package}' libsqlite3-dev)
ver=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
[ -n "$pkg" ] && [ -n "$ver" ] || { echo "sqlite-source: libsqlite3-dev is not installed" >&2; exit 1; }

if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$pkg $ver" ] &&
   [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ]; then
  exit 0
fi

have_source() {
  apt-cache showsrc --only-source "$pkg" 2>/dev/null | grep -qx "Version: $ver"
}

src_list=/etc/apt/sources.list.d/tarvix-deb-src.sources

# deb-src stanzas mirroring every enabled deb entry (deb822 and one-line).
write_deb_src() {
  local out
  out=$(mktemp)
  {
    echo "# Source entries for the archives above, added by the Tarvix build"
    echo "# (scripts/sqlite-source.sh) to fetch the SQLite source package."
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           {
             types = ""; enabled = 1; n = split($0, line, "\n"); body = ""
             for (i = 1; i <= n; i++) {
               if (line[i] ~ /^Types:/) { types = line[i]; continue }
               if (line[i] ~ /^Enabled:[ \t]*[Nn]o/) enabled = 0
               if (line[i] ~ /^#/) continue
               body = body line[i] "\n"
             }
             if (enabled && types ~ /[: \t]deb([ \t]|$)/ && types !~ /deb-src/)
               printf "Types: deb-src\n%s\n", body
           }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      # One-line entries: "deb [options] uri suite components".
      awk '$1 == "deb" {
             opts = ""; i = 2
             if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ }
                              opts = opts " " $i; i++ }
             uri = $i; suite = $(i + 1); comps = ""
             for (j = i + 2; j <= NF; j++) comps = comps " " $j
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
             if (opts ~ /signed-by=/) {
               match(opts, /signed-by=[^ \]]+/)
               printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
             }
             printf "\n"
           }' "$f"
    done
  } >"$out"
  $SUDO install -m 0644 "$out" "$src_list"
  rm -f "$out"
}

has_deb_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

if ! have_source; then
  if ! has_deb_src; then
    echo "sqlite-source: adding deb-src entries ($src_list)"
    write_deb_src
  fi
  $SUDO apt-get update -qq
fi
if ! have_source; then
  echo "sqlite-source: Debian's archive offers no source of $pkg $ver" >&2
  exit 1
fi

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
