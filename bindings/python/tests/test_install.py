"""Where the module and the library come from, and the code table against
the installed headers.

tests/install/install_python.sh sets: TARV_PYTHON_SITE (the site-packages the
module must come from), TARV_EXPECT_LIBDIR (the folder libtarvcalt must be
loaded from), TARV_BUILD_LIBRARY (the build tree's libtarvcalt.so),
TARV_INCLUDE_DIR (the installed headers) and TARV_VERSION.  Each check is
skipped when its variable is not set (a run by hand from the sources).
"""

import os
import re
import subprocess
import sys

import pytest

import tarvix


def _need(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip("%s is not set" % name)
    return value


def _loaded_library(name="libtarvcalt.so"):
    """The file of the library `name` mapped into this process."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith(name):
                return os.path.realpath(path)
    return None


def test_module_and_library_come_from_the_install():
    site = os.path.realpath(_need("TARV_PYTHON_SITE"))
    libdir = os.path.realpath(_need("TARV_EXPECT_LIBDIR"))
    assert os.path.realpath(tarvix.__file__).startswith(site + os.sep)
    lib = tarvix.load()
    assert tarvix.__version__ == _need("TARV_VERSION")
    if isinstance(lib, tarvix._library.BuiltIn):
        # The interface is the module's own; the client library behind it
        # is the installed one, and no libtarvcalt is loaded beside it.
        loaded = os.path.realpath(lib.native.__file__)
        assert loaded.startswith(site + os.sep)
        assert os.path.dirname(_loaded_library("libtarvclnt.so")) == libdir
        assert _loaded_library() is None
    else:
        loaded = _loaded_library()
        assert loaded is not None and os.path.dirname(loaded) == libdir
    # One library a process: asking for another file is refused.
    assert tarvix.load(loaded) is tarvix.load()
    with pytest.raises(ValueError):
        tarvix.Session(library=_need("TARV_BUILD_LIBRARY"))


SCRIPT = r"""
import os, tarvix
with tarvix.Session() as s:
    s.execute("START USING DATABASE sqlite::memory: USER u IDENTIFIED BY p")
    s.execute("PREPARE q FROM SELECT 'loaded'")
    s.execute("DECLARE k CURSOR FOR q")
    s.execute("OPEN k")
    print(list(s.rows("k"))[0][0])
with open("/proc/self/maps") as maps:
    print(sorted({os.path.realpath(l.split()[-1]) for l in maps if "libtarvcalt.so" in l})[0])
"""


def _run(library):
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["TARVCALT_LIBRARY"] = library
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True,
                          text=True, timeout=60)


def test_tarvcalt_library_names_the_build_trees_library():
    built = _need("TARV_BUILD_LIBRARY")
    result = _run(built)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["loaded", os.path.realpath(built)]


def test_a_library_that_cannot_be_loaded_is_named_in_the_error(tmp_path):
    missing = str(tmp_path / "libtarvcalt.so.0")
    result = _run(missing)
    assert result.returncode != 0
    assert "LibraryNotFound" in result.stderr and missing in result.stderr
    assert "TARVCALT_LIBRARY" in result.stderr


def test_code_names_agree_with_the_headers():
    include = _need("TARV_INCLUDE_DIR")
    defined = {}
    for header in ("tarvcalt.h", "tarvclnt.h"):
        with open(os.path.join(include, header)) as f:
            for name, value in re.findall(
                    r"^#define ((?:HLI|CLI_E|CLI_WARN)_\w+) \(?(-?\d+)\)?", f.read(), re.M):
                defined[name] = int(value)
    table = tarvix.codes.known_codes()
    # Every code of both headers has its name here (the base of SQLite's
    # block is no code); every name here is the header's, this module's
    # own (HOST_).
    codes = {n: c for n, c in defined.items() if n != "CLI_E_ENGINE_BASE"}
    assert {n: tarvix.code_name(c) for n, c in codes.items()} == {n: n for n in codes}
    for code, name in table.items():
        if name in defined:
            assert defined[name] == code, name
        else:
            assert name.startswith("HOST_"), name
