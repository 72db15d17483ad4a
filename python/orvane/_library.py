"""Finding and loading the shared libraries, with declarations from their headers.

The calculation library (liborvane.so; orvane_x64_win64.dll on Windows) and
the host's front-end library (liborvane_host.so; orvane_host_x64_win64.dll)
are looked for, in order:

1. the path in ORVANE_LIBRARY (ORVANE_HOST_LIBRARY for the host's library),
   and then only that path;
2. next to this package (a copy installed beside it);
3. the build tree of the repository the package lives in (build/release).

The declarations come from the public headers through ``cdef_from_header``:
include/orvane.h and cli/host_api.h, found next to the library (or in the
include/ directory beside it, or in the repository a build tree lies in),
next to the package or in the package's repository (ORVANE_HEADER and
ORVANE_HOST_HEADER name them explicitly).
"""
import os
import sys
import threading

import cffi

from ._cdef import cdef_from_header

_PACKAGE = os.path.dirname(os.path.abspath(__file__))
_REPOSITORY = os.path.dirname(os.path.dirname(_PACKAGE))


class LibraryNotFound(ImportError):
    """The shared library or its header cannot be loaded; the message lists what was tried."""


def _library_name():
    return "orvane_x64_win64.dll" if sys.platform == "win32" else "liborvane.so"


def _host_library_name():
    return "orvane_host_x64_win64.dll" if sys.platform == "win32" else "liborvane_host.so"


def library_candidates():
    """The places the calculation library is looked for, in order. A path in
    ORVANE_LIBRARY is the only one: an explicit choice that fails is an
    error, not a reason to load another library."""
    if os.environ.get("ORVANE_LIBRARY"):
        return [os.environ["ORVANE_LIBRARY"]]
    found = []
    name = _library_name()
    found.append(os.path.join(_PACKAGE, name))
    found.append(os.path.join(_REPOSITORY, "build", "release", "src", name))
    return found


def host_candidates():
    if os.environ.get("ORVANE_HOST_LIBRARY"):
        return [os.environ["ORVANE_HOST_LIBRARY"]]
    found = []
    name = _host_library_name()
    found.append(os.path.join(_PACKAGE, name))
    found.append(os.path.join(_REPOSITORY, "build", "release", "cli", name))
    return found


def _header(env, library_path, names):
    tried = []
    places = []
    if os.environ.get(env):
        places.append(os.environ[env])
    lib_dir = os.path.dirname(os.path.realpath(library_path))
    for name in names:
        base = os.path.basename(name)
        places += [os.path.join(lib_dir, base),
                   os.path.join(os.path.dirname(lib_dir), "include", base)]
        # A library in a build tree (REPO/build/release/src): the
        # repository's header above it.
        up = lib_dir
        for _ in range(4):
            up = os.path.dirname(up)
            places.append(os.path.join(up, name))
        places += [os.path.join(_PACKAGE, base), os.path.join(_REPOSITORY, name)]
    for place in dict.fromkeys(os.path.normpath(p) for p in places):
        tried.append(place)
        if os.path.isfile(place):
            with open(place, encoding="utf-8") as f:
                return f.read()
    raise LibraryNotFound("orvane: the header %s was not found (tried: %s)"
                          % (os.path.basename(names[0]), ", ".join(tried)))


def _open(ffi, candidates, what):
    problems = []
    for path in candidates:
        if not os.path.exists(path):
            problems.append("%s (no such file)" % path)
            continue
        try:
            return ffi.dlopen(os.path.abspath(path)), path
        except OSError as e:
            problems.append("%s (%s)" % (path, str(e).splitlines()[0] if str(e) else "cannot be loaded"))
    raise LibraryNotFound("orvane: cannot load %s; tried: %s" % (what, "; ".join(problems)))


_lock = threading.Lock()
_loaded = {}


def _load(key, candidates, header_variable, header_paths, what, probe):
    """(ffi, lib) of one of the two libraries, loaded once under the lock;
    `probe` names a function the library must have."""
    with _lock:
        if key not in _loaded:
            ffi = cffi.FFI()
            # The header is found before the library is opened, next to the
            # first library that exists.
            existing = [c for c in candidates if os.path.exists(c)]
            text = _header(header_variable, existing[0] if existing else candidates[-1],
                           header_paths)
            ffi.cdef(cdef_from_header(text))
            lib, path = _open(ffi, candidates, "the %s" % what)
            try:
                getattr(lib, probe)
            except AttributeError as e:
                raise LibraryNotFound("orvane: %s is not the %s (%s)" % (path, what, e))
            _loaded[key] = (ffi, lib, path)
        return _loaded[key][:2]


def core():
    """(ffi, lib) of the calculation library, loaded once."""
    return _load("core", library_candidates(), "ORVANE_HEADER", ["include/orvane.h"],
                 "orvane library", "get_version")


def host():
    """(ffi, lib) of the host's front-end library, loaded once."""
    if sys.platform == "win32":
        # The host DLL imports orvane_x64_win64.dll by name, and Windows does
        # not look for it beside the host DLL but takes a DLL of that name
        # that the process has loaded already: the calculation library first.
        core()
    return _load("host", host_candidates(), "ORVANE_HOST_HEADER", ["cli/host_api.h"],
                 "orvane host library", "orvane_host_analyse")


def loaded_paths():
    return {k: v[2] for k, v in _loaded.items()}
