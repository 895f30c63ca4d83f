"""Finding and loading libtarvcalt, and the C types of its eight exports and
two callbacks.

When the package was built with its module in C (tarvix._native, the
interface's static library built in), the exports are that module's, and
the module also gives the column types, the rows changed and the row loop.
Otherwise, or when TARVCALT_LIBRARY or the `path` argument names a file (a
build tree's build/libtarvcalt.so, or an install elsewhere), or with the
environment's TARVIX_PURE_PYTHON=1, the shared library is loaded through
ctypes: found by its soname, libtarvcalt.so.0, the way the system finds
any installed library (its library folders, the ldconfig cache,
LD_LIBRARY_PATH), unless a file is named.  Either is loaded once per
process.
"""

from __future__ import annotations

import ctypes
import os
from typing import Optional
import threading

SONAME = "libtarvcalt.so.0"

# int32_t get(const char *name, int16_t *indicator, const char **value,
#             int32_t *length)
GET_VAR_FN = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int16),
    ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_int32))

# int32_t set(const char *name, int32_t indicator, const char *value,
#             int32_t length)
SET_VAR_FN = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
    ctypes.POINTER(ctypes.c_char), ctypes.c_int32)


class LibraryNotFound(OSError):
    """libtarvcalt could not be loaded."""


# The module in C, when the package was built with it and it loads (it
# needs libtarvclnt.so.0); TARVIX_PURE_PYTHON=1 keeps to ctypes.
native = None
if not os.environ.get("TARVIX_PURE_PYTHON"):
    try:
        from . import _native as native
    except ImportError:
        native = None


class BuiltIn:
    """The eight exports of the interface built into tarvix._native, as
    ctypes functions (the attributes a ctypes.CDLL of the library has)."""

    def __init__(self, module):
        self.native = module
        self._name = module.__file__
        for name, address in module.exports().items():
            setattr(self, name, ctypes.CFUNCTYPE(ctypes.c_int32)(address))


_lock = threading.Lock()
_loaded = None
_loaded_from = None


def _declare(lib):
    i32, i16p, cp = ctypes.c_int32, ctypes.POINTER(ctypes.c_int16), ctypes.c_char_p
    buf = ctypes.c_void_p  # a buffer the library writes: passed as an address
    lib.tarvexec.argtypes = [cp]
    lib.tarvdbs.argtypes = [cp]
    lib.tarvgetfield.argtypes = [cp, i32, i16p, buf, i32]
    lib.tarvgetcolumnname.argtypes = [cp, i32, i16p, buf, i32]
    lib.tarvquerytomem.argtypes = [cp, buf, i32, i32, i32]
    lib.tarvquerytomemdelim.argtypes = [cp, buf, i32, i32, i32, cp, cp]
    lib.tarvlasterror.argtypes = [buf, i32]
    lib.tarvregisterfuncs.argtypes = [SET_VAR_FN, GET_VAR_FN]
    for name in ("tarvexec", "tarvdbs", "tarvgetfield", "tarvgetcolumnname",
                 "tarvquerytomem", "tarvquerytomemdelim", "tarvlasterror",
                 "tarvregisterfuncs"):
        getattr(lib, name).restype = i32


def _mapped_file(lib):
    """The file the loader mapped for `lib` (it may have been found by its
    soname): read from /proc/self/maps, else the name it was loaded by."""
    wanted = os.path.basename(lib._name).split(".so")[0] + ".so"
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split()
                if len(fields) >= 6 and os.path.basename(fields[5]).startswith(wanted):
                    return os.path.realpath(fields[5])
    except OSError:
        pass
    return lib._name


def load(path: Optional[str] = None):
    """Loads libtarvcalt (once) and returns its exports: a ctypes.CDLL, or
    the BuiltIn exports of tarvix._native.

    path, else the environment's TARVCALT_LIBRARY, else the built-in
    interface when the package has it, else the soname.  Raises
    LibraryNotFound, saying what was tried, when it cannot be loaded, and
    ValueError when `path` names another file than the one loaded before
    (a process holds one library: its sessions are per thread, not per
    copy)."""
    global _loaded, _loaded_from
    with _lock:
        if _loaded is not None:
            if path and os.path.realpath(path) != _loaded_from:
                raise ValueError("libtarvcalt is already loaded from %s" % _loaded_from)
            return _loaded
        target = path or os.environ.get("TARVCALT_LIBRARY")
        if not target and native is not None:
            lib = BuiltIn(native)
            _declare(lib)
            _loaded, _loaded_from = lib, os.path.realpath(native.__file__)
            return lib
        target = target or SONAME
        try:
            lib = ctypes.CDLL(target)
        except OSError as err:
            hint = ("set TARVCALT_LIBRARY to the library's path, or install it "
                    "(make install, or the libtarvcalt0 package)")
            raise LibraryNotFound("cannot load %s: %s; %s" % (target, err, hint)) from err
        _declare(lib)
        _loaded, _loaded_from = lib, _mapped_file(lib)
        return lib
