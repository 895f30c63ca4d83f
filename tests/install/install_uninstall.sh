#!/usr/bin/env bash
# `make uninstall` takes away what `make install` put, and nothing else:
# installs the Release tree (built by install_tree) into a scratch root
# that already holds files of its own, in the folders the install uses and
# in one of the project's, uninstalls, and checks that exactly the files
# of the install and the project's emptied folders are gone, that the
# other files are untouched, and that a second uninstall finds nothing.
#
# Environment: TARV_SOURCE, TARV_RELEASE, TARV_STAGE, TARV_PREFIX,
# TARV_LIBDIR, TARV_MANDIR.
set -euo pipefail
trap 'echo "install_uninstall: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "install_uninstall: $*" >&2; exit 1; }

work="$TARV_STAGE/uninstall"
rm -rf "$work"
mkdir -p "$work"
dest="$work/root"
root="$dest$TARV_PREFIX"
# Files that were there before: beside the libraries, beside the man
# pages, and in the CMake package folder of another version of a package.
mkdir -p "$root/$TARV_LIBDIR" "$root/$TARV_MANDIR/man3" "$root/share/doc/other"
echo keep >"$root/$TARV_LIBDIR/libother.so.1"
echo keep >"$root/$TARV_MANDIR/man3/other.3.gz"
echo keep >"$root/share/doc/other/README"
before=$(cd "$dest" && find . | sort)

mk() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$TARV_SOURCE" "$@" \
         RELEASE_BUILD="$TARV_RELEASE" >>"$work/make.log" 2>&1 \
         || fail "make $1: $(tail -n 30 "$work/make.log")"; }
mk install PREFIX="$TARV_PREFIX" DESTDIR="$dest" JOBS=2
installed=$(cd "$dest" && find . \( -type f -o -type l \) | sort)
[ "$(wc -l <<<"$installed")" -gt 20 ] || fail "the install put only: $installed"
# The list that uninstall reads names every file and link put, DESTDIR in front.
diff <(grep -v -e libother -e other.3 -e /other/ <<<"$installed" | sed "s|^\.|$dest|") \
     <(sort "$TARV_RELEASE/installed-files.txt") \
  || fail "installed-files.txt differs from what was installed (< installed, > listed)"

mk uninstall
after=$(cd "$dest" && find . | sort)
# What is left is what was there, and the folders the install made that
# are not the project's own (lib/, bin/, include/ ... are shared ones).
left_over=$(comm -13 <(echo "$before") <(echo "$after"))
while read -r p; do
  [ -z "$p" ] && continue
  [ -d "$dest/$p" ] && [ ! -L "$dest/$p" ] || fail "uninstall left $p"
  case "$p" in */cmake/Tarvcalt|*/doc/tarvix) fail "uninstall left the project's folder $p" ;; esac
done <<<"$left_over"
missing=$(comm -23 <(echo "$before") <(echo "$after"))
[ -z "$missing" ] || fail "uninstall removed what it had not installed: $missing"
for f in "$root/$TARV_LIBDIR/libother.so.1" "$root/$TARV_MANDIR/man3/other.3.gz" "$root/share/doc/other/README"; do
  [ "$(cat "$f")" = keep ] || fail "$f changed"
done

# A second uninstall has nothing to remove and says so.
mk uninstall
grep -q 'Nothing to uninstall' "$work/make.log" || fail "a second uninstall: $(tail -n 5 "$work/make.log")"
echo "install_uninstall: $(wc -l <<<"$installed") files installed and removed, the others kept"
