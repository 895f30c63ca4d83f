#!/usr/bin/env bash
# The Python host module as a user installs it: Debian's python3, a private
# environment (venv, with Debian's site packages for pytest), `pip install`
# of bindings/python without network access (its own build backend, which
# compiles the module in C against python3-dev and the build tree's static
# library, TARVIX_BUILD), and its pytest suite run against the libtarvclnt
# that install_tree.sh installed (found by its soname through
# LD_LIBRARY_PATH, as an installed library is), with the run's PostgreSQL
# server and its MariaDB server (reached through ODBC, with the run's
# private driver list).  A process with TARVIX_PURE_PYTHON=1 loads the
# installed libtarvcalt the same way.
#
# Environment as for install_tree.sh.
set -euo pipefail
trap 'echo "install_python: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "install_python: $*" >&2; exit 1; }

python=/usr/bin/python3
[ -x "$python" ] || fail "$python is missing (scripts/deps/python.list)"
root="$TARV_STAGE/root$TARV_PREFIX"
work="$TARV_STAGE/python"
rm -rf "$work"
mkdir -p "$work"

# pip builds in the folder it is given: a copy keeps the sources clean.
mkdir -p "$work/package"
cp -r "$TARV_SOURCE/bindings/python/pyproject.toml" "$TARV_SOURCE/bindings/python/src" \
  "$TARV_SOURCE/bindings/python/build_backend" "$work/package/"
"$python" -m venv --system-site-packages --without-pip "$work/venv"
TARVIX_BUILD="$TARV_BUILD" "$work/venv/bin/python" -m pip install --quiet --no-index \
  --no-build-isolation --disable-pip-version-check "$work/package" >"$work/pip.log" 2>&1 \
  || fail "pip install: $(cat "$work/pip.log")"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')

# The first python3 on PATH, when it is another than Debian's (one without
# setuptools or wheel, say): pip with build isolation and no network
# installs the package all the same, through its own build backend.
other=$(command -v python3 || true)
if [ -n "$other" ] && [ "$(realpath "$other")" != "$(realpath "$python")" ] &&
   "$other" -m pip --version >/dev/null 2>&1; then
  "$other" -m venv "$work/other-venv"
  TARVIX_BUILD="$TARV_BUILD" "$work/other-venv/bin/python" -m pip install --quiet --no-index \
    --disable-pip-version-check "$work/package" >"$work/other-pip.log" 2>&1 \
    || fail "pip install with $other: $(cat "$work/other-pip.log")"
  env -u TARVCALT_LIBRARY LD_LIBRARY_PATH="$root/$TARV_LIBDIR" "$work/other-venv/bin/python" -c '
import tarvix.dbapi as d
with d.connect("sqlite::memory:") as db:
    print(db.cursor().execute("SELECT ?", ["ok"]).fetchone()[0])' >"$work/other.out" \
    || fail "the package installed with $other does not run"
  [ "$(cat "$work/other.out")" = ok ] || fail "with $other: $(cat "$work/other.out")"
fi

cd "$work"
env -u TARVCALT_LIBRARY \
  PYTHONDONTWRITEBYTECODE=1 \
  LD_LIBRARY_PATH="$root/$TARV_LIBDIR" \
  TARV_PG_STATE="$TARV_BUILD/pg-test" \
  TARV_MARIA_STATE="$TARV_BUILD/mariadb-test" \
  TARV_ODBC_DIR="$TARV_BUILD/odbc" \
  TARV_EXPECT_C_ROWS=1 \
  TARV_PYTHON_SITE="$site" \
  TARV_EXPECT_LIBDIR="$root/$TARV_LIBDIR" \
  TARV_BUILD_LIBRARY="$TARV_BUILD/libtarvcalt.so" \
  TARV_INCLUDE_DIR="$root/$TARV_INCLUDEDIR" \
  TARV_VERSION="$TARV_VERSION" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$TARV_SOURCE/bindings/python/tests"
