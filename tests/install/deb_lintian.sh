#!/usr/bin/env bash
# lintian, Debian's package checker, on the packages that deb_packages made
# with `make deb`: any error or warning fails the test.  Every tag lintian
# gives, informational and pedantic ones too, is printed.  (The packages'
# one override is not shown: lintian's --show-overrides would make it fail.)
#
# Environment: TARV_DEB_TREE (the tree whose packages/ deb_packages made),
# TARV_VERSION.
set -euo pipefail
trap 'echo "deb_lintian: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "deb_lintian: $*" >&2; exit 1; }

command -v lintian >/dev/null || fail "lintian is not installed (make deps installs it)"
debs=("$TARV_DEB_TREE/packages/"*"_$TARV_VERSION-"*.deb)
[ "${#debs[@]}" -eq 3 ] && [ -f "${debs[0]}" ] || fail "not three packages: ${debs[*]}"
rc=0
report=$(lintian --fail-on error,warning --display-info --pedantic "${debs[@]}" 2>&1) || rc=$?
printf '%s\n' "$report"
[ "$rc" -eq 0 ] || fail "lintian failed ($rc) on ${debs[*]}"
# A failing tag that lintian printed but did not fail on would be missed.
! grep -E '^[EW]: ' <<<"$report" || fail "lintian gave errors or warnings"
echo "deb_lintian: ${#debs[@]} packages without an error or warning"
