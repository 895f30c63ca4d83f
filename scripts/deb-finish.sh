#!/usr/bin/env bash
# Finishes the Debian packages that CPack has made (`make deb`; run by
# cmake/TarvixDebFinish.cmake after cpack -G DEB): adds to each what
# Debian's policy asks and CPack does not write, and builds it again.
#
#   usr/share/doc/PACKAGE/copyright           machine-readable, with the
#                                             licence text of LICENSE
#   usr/share/doc/PACKAGE/changelog.Debian.gz cmake/debian/changelog, whose
#                                             first entry must be the
#                                             package's version
#   DEBIAN/symbols (library package)          libtarvcalt's eight exports as
#                                             cmake/debian/libtarvcalt.symbols
#                                             lists them (any other export
#                                             fails the run), and every
#                                             export of libtarvclnt
#   DEBIAN/triggers (library package)         ldconfig as a trigger, in place
#                                             of CPack's postinst and postrm
#                                             that call it
#   usr/share/lintian/overrides/PACKAGE       the one lintian warning that
#                                             does not apply (below)
#   DEBIAN/md5sums, Installed-Size            for the files as they now are
#
#   deb-finish.sh SOURCE_DIR MAINTAINER PACKAGE.deb ...
set -euo pipefail
trap 'echo "deb-finish: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "deb-finish: $*" >&2; exit 1; }

[ $# -ge 3 ] || fail "usage: deb-finish.sh SOURCE_DIR MAINTAINER PACKAGE.deb ..."
source_dir=$1 maintainer=$2
shift 2
changelog="$source_dir/cmake/debian/changelog"
calt_symbols="$source_dir/cmake/debian/libtarvcalt.symbols"

# The copyright file: the notice and the licence text of LICENSE.
notice=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE" | head -n 1)
[ -n "$notice" ] || fail "LICENSE has no line 'Copyright (c) ...'"
copyright=$(
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: tarvix\nUpstream-Contact: %s\n\n' "$maintainer"
  printf 'Files: *\nCopyright: %s\nLicense: Expat\n\nLicense: Expat\n' "$notice"
  # The text after the notice, each line indented, an empty one as " .".
  sed -n '/^Copyright (c) /,$p' "$source_dir/LICENSE" | sed '1d' | sed '/./,$!d' |
    sed 's/^$/./; s/^/ /'
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for deb in "$@"; do
  [ -f "$deb" ] || fail "no package $deb"
  package=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  upstream=${version%-*}
  head -n 1 "$changelog" | grep -q "^tarvix ($version) " \
    || fail "the first entry of cmake/debian/changelog is not version $version: $(head -n 1 "$changelog")"
  root="$work/$package"
  dpkg-deb -R "$deb" "$root"

  doc="$root/usr/share/doc/$package"
  mkdir -p "$doc"
  printf '%s\n' "$copyright" >"$doc/copyright"
  gzip -9nc "$changelog" >"$doc/changelog.Debian.gz"
  chmod 0644 "$doc/copyright" "$doc/changelog.Debian.gz"
  # lintian asks a first upload to close Debian's bug that announced it;
  # these packages are not uploaded to Debian, which has no such bug.
  mkdir -p "$root/usr/share/lintian/overrides"
  printf '# Not a package of the Debian archive: no bug announces it there.\n%s: initial-upload-closes-no-bugs\n' \
    "$package" >"$root/usr/share/lintian/overrides/$package"
  chmod 0644 "$root/usr/share/lintian/overrides/$package"

  libs=$(find "$root/usr/lib" -type f -name 'lib*.so.*' 2>/dev/null | sort || true)
  if [ -n "$libs" ]; then
    # CPack's maintainer scripts only call ldconfig; a trigger does it.
    for script in postinst postrm; do
      f="$root/DEBIAN/$script"
      [ -f "$f" ] || continue
      other=$(grep -Ev '^(#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|[[:space:]]*ldconfig|fi|)$' "$f" || true)
      [ -z "$other" ] || fail "$package's $script does more than call ldconfig: $other"
      rm -f "$f"
    done
    printf 'activate-noawait ldconfig\n' >"$root/DEBIAN/triggers"

    symbols="$root/DEBIAN/symbols"
    : >"$symbols"
    for lib in $libs; do
      soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
      [ -n "$soname" ] || fail "$lib has no soname"
      exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
      if [ "$soname" = libtarvcalt.so.0 ]; then
        listed=$(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$calt_symbols" | sort)
        [ "$exported" = "$listed" ] || fail "libtarvcalt exports differ from cmake/debian/libtarvcalt.symbols (< exported, > listed): $(diff <(echo "$exported") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"
        cat "$calt_symbols" >>"$symbols"
      else
        # The client library's exports grow with it: each as of this version.
        printf '%s %s #MINVER#\n* Build-Depends-Package: libtarvcalt-dev\n' "$soname" "$package" >>"$symbols"
        sed "s/\$/@Base $upstream/; s/^/ /" <<<"$exported" >>"$symbols"
      fi
    done
    chmod 0644 "$root/DEBIAN/triggers" "$symbols"
  fi

  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
     xargs -r -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/md5sums"
  size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$root/DEBIAN/control"

  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
done
