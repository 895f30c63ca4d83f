"""The package's own build backend: builds the pure-Python wheel (and the
source archive) of tarvix with nothing but the standard library, so that
`pip install bindings/python` works offline on any CPython 3.9 or later,
whatever it has installed (no setuptools, no wheel package).

The wheel holds src/tarvix as it stands and the metadata read from
pyproject.toml's [project] table (name, version, description,
requires-python).  When the interpreter's C headers are installed (on
Debian, python3-dev) and a build of the library is there (the build tree
that TARVIX_BUILD or config setting build= names, else build/ of the
source tree this package lies in), the module in C (src/tarvix/_native.c:
the interface's static library built in, with the row loop) is compiled
into the wheel with the interpreter's compiler, and the wheel is tagged
for that interpreter and platform; without them, or with the
environment's TARVIX_PURE_PYTHON=1 or config setting pure=1, the wheel is
pure Python and uses libtarvcalt.so.0 through ctypes.  The hooks are those of the standard build interface:
build_wheel, build_sdist, build_editable and the get_requires_* hooks.
"""

import base64
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(HERE, "src")
PACKAGE = "tarvix"
TAG = "py3-none-any"
# Fixed times keep the archives the same for the same sources.
_ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def _project():
    """name, version, description and requires-python of [project]."""
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"^\[project\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if table is None:
        raise RuntimeError("pyproject.toml has no [project] table")
    fields = {}
    for key in ("name", "version", "description", "requires-python"):
        found = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(key), table.group(1), re.M)
        if found:
            fields[key] = found.group(1)
    if "name" not in fields or "version" not in fields:
        raise RuntimeError("pyproject.toml's [project] needs a name and a version")
    return fields


def _dist_info(fields):
    return "%s-%s.dist-info" % (fields["name"], fields["version"])


def _metadata(fields):
    lines = ["Metadata-Version: 2.1", "Name: %s" % fields["name"],
             "Version: %s" % fields["version"]]
    if "description" in fields:
        lines.append("Summary: %s" % fields["description"])
    if "requires-python" in fields:
        lines.append("Requires-Python: %s" % fields["requires-python"])
    return ("\n".join(lines) + "\n").encode("utf-8")


def _wheel_file(tag=TAG):
    pure = "true" if tag == TAG else "false"
    return ("Wheel-Version: 1.0\nGenerator: tarvix_build\nRoot-Is-Purelib: %s\n"
            "Tag: %s\n" % (pure, tag)).encode("ascii")


def _platform_tag():
    """The tag of this interpreter and platform: cp311-cp311-linux_x86_64."""
    version = "cp%d%d" % sys.version_info[:2]
    soabi = sysconfig.get_config_var("SOABI") or ""
    found = re.match(r"cpython-(\d+)([a-z]*)", soabi)
    abi = "cp%s%s" % found.groups() if found else version
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (version, abi, platform)


def _library_build(settings):
    """(source tree, build tree) of the library to build the module
    against: the build tree that TARVIX_BUILD (or config setting build=)
    names, else the source tree's build/ when this package lies in its
    source tree; None when there is none with the static library."""
    build = os.environ.get("TARVIX_BUILD") or settings.get("build")
    if not build:
        top = os.path.dirname(os.path.dirname(HERE))
        if not os.path.exists(os.path.join(top, "api", "hli_embed.h")):
            return None
        build = os.path.join(top, "build")
    build = os.path.abspath(build)
    if not os.path.exists(os.path.join(build, "libtarvcalt_static.a")):
        sys.stderr.write("tarvix: no libtarvcalt_static.a in %s: the package uses "
                         "libtarvcalt.so.0 through ctypes\n" % build)
        return None
    source = None
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            found = re.search(r"^tarvix_SOURCE_DIR:STATIC=(.*)$", f.read(), re.M)
            source = found.group(1).strip() if found else None
    except OSError:
        pass
    if not source or not os.path.exists(os.path.join(source, "api", "hli_embed.h")):
        sys.stderr.write("tarvix: %s names no source tree with api/hli_embed.h\n" % build)
        return None
    return source, build


def _compile_native(config_settings):
    """The compiled module (the interface built in, and its row loop) as
    (path in the wheel, bytes), or None when it is not to be built or
    cannot be (said on standard error)."""
    settings = config_settings or {}
    if os.environ.get("TARVIX_PURE_PYTHON") or settings.get("pure") in ("1", "true"):
        return None
    if sys.implementation.name != "cpython":
        return None
    include = sysconfig.get_paths().get("include") or ""
    if not os.path.exists(os.path.join(include, "Python.h")):
        sys.stderr.write("tarvix: no Python.h in %s (python3-dev): the package uses "
                         "libtarvcalt.so.0 through ctypes\n" % include)
        return None
    trees = _library_build(settings)
    if trees is None:
        return None
    tree, build = trees
    source = os.path.join(SOURCE, PACKAGE, "_native.c")
    suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
    compiler = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "_native" + suffix)
        # The interface's symbols stay inside the module (--exclude-libs):
        # a process that also loads libtarvcalt.so.0 keeps the two apart.
        command = compiler + ["-O2", "-fPIC", "-shared", "-std=c11", "-I" + include,
                              "-I" + tree, "-I" + os.path.join(tree, "include"), source, os.path.join(build, "libtarvcalt_static.a"),
                              "-L" + build, "-ltarvclnt", "-lpthread",
                              "-Wl,--exclude-libs,ALL", "-o", target]
        try:
            done = subprocess.run(command, capture_output=True, text=True)
        except OSError as err:
            sys.stderr.write("tarvix: cannot run the compiler %s: %s\n" % (compiler[0], err))
            return None
        if done.returncode != 0:
            sys.stderr.write("tarvix: the module in C did not build; the package uses "
                             "libtarvcalt.so.0 through ctypes:\n%s\n" % done.stderr)
            return None
        with open(target, "rb") as f:
            return "%s/_native%s" % (PACKAGE, suffix), f.read()


def _package_files():
    """(path in the wheel, file) of every file of the package, sorted;
    compiled caches left out."""
    found = []
    root = os.path.join(SOURCE, PACKAGE)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith((".pyc", ".pyo", ".so", ".pyd")):
                continue
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, SOURCE).replace(os.sep, "/"), path))
    return found


def _digest(data):
    raw = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")


def _write_wheel(wheel_directory, entries, tag=TAG):
    """Writes the wheel of `entries` (path, bytes) with its metadata and
    RECORD; returns its file name."""
    fields = _project()
    info = _dist_info(fields)
    entries = list(entries) + [("%s/METADATA" % info, _metadata(fields)),
                               ("%s/WHEEL" % info, _wheel_file(tag))]
    record = "".join("%s,%s,%d\n" % (path, _digest(data), len(data)) for path, data in entries)
    record += "%s/RECORD,,\n" % info
    entries.append(("%s/RECORD" % info, record.encode("utf-8")))
    name = "%s-%s-%s.whl" % (fields["name"], fields["version"], tag)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            item = zipfile.ZipInfo(path, _ZIP_TIME)
            item.external_attr = 0o644 << 16
            item.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(item, data)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = []
    for path, file in _package_files():
        if path.endswith(".c"):
            continue
        with open(file, "rb") as f:
            entries.append((path, f.read()))
    compiled = _compile_native(config_settings)
    if compiled is None:
        return _write_wheel(wheel_directory, entries)
    return _write_wheel(wheel_directory, entries + [compiled], _platform_tag())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source folder on the path: changes to the sources take effect at once.
    line = (SOURCE + "\n").encode("utf-8")
    return _write_wheel(wheel_directory, [("__editable__.%s.pth" % PACKAGE, line)])


def build_sdist(sdist_directory, config_settings=None):
    fields = _project()
    base = "%s-%s" % (fields["name"], fields["version"])
    name = base + ".tar.gz"
    files = [("pyproject.toml", os.path.join(HERE, "pyproject.toml")),
             ("build_backend/tarvix_build.py", os.path.abspath(__file__))]
    readme = os.path.join(HERE, "README.md")
    if os.path.exists(readme):
        files.append(("README.md", readme))
    files += [("src/" + path, file) for path, file in _package_files()]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path, file in files:
            with open(file, "rb") as f:
                data = f.read()
            item = tarfile.TarInfo("%s/%s" % (base, path))
            item.size, item.mode, item.mtime = len(data), 0o644, 1577836800
            tar.addfile(item, io.BytesIO(data))
        info = tarfile.TarInfo("%s/PKG-INFO" % base)
        meta = _metadata(fields)
        info.size, info.mode, info.mtime = len(meta), 0o644, 1577836800
        tar.addfile(info, io.BytesIO(meta))
    return name
