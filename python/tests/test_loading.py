"""Loading the libraries with declarations from their headers."""
import os
import subprocess
import sys
import types

import cffi
import pytest

from conftest import REPO
from orvane._cdef import cdef_from_header, exported_names

HEADERS = [os.path.join(REPO, "include", "orvane.h"), os.path.join(REPO, "cli", "host_api.h")]


@pytest.mark.parametrize("header, expected", [
    # Include guard kept, export macro and other conditionals dropped.
    ("#ifndef X_H\n#define X_H\n#if defined(_WIN32)\n#define ORVANE_API __declspec(dllexport)\n"
     "#else\n#define ORVANE_API\n#endif\nORVANE_API int f(int a);\n#endif\n", "int f(int a);\n"),
    # Integer constants survive; comments (also inside declarations) go.
    ("#define CAP 40 /* room */\n#define NAME \"x\"\nint g(double *x /* n */, int n); // end\n",
     "#define CAP 40\nint g(double *x , int n);\n"),
    # extern "C" blocks of C++ vanish with their #ifdef, nested blocks too.
    ('#ifdef __cplusplus\nextern "C" {\n#ifdef Y\nint y;\n#endif\n#endif\nvoid h(void);\n'
     '#ifdef __cplusplus\n}\n#endif\n', "void h(void);\n"),
    # A continued directive is one directive.
    ("#define LONG \\\n  (1 + 2)\nint k;\n", "int k;\n"),
])
def test_cdef_transformation(header, expected):
    assert cdef_from_header(header) == expected


@pytest.mark.parametrize("broken", ["#if A\nint x;\n", "#endif\n", "/* open\nint x;\n"])
def test_cdef_refuses_unbalanced_headers(broken):
    with pytest.raises(ValueError):
        cdef_from_header(broken)


@pytest.mark.parametrize("path", HEADERS)
def test_every_declared_function_is_declared_to_cffi_and_exported(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = exported_names(text)
    ffi = cffi.FFI()
    ffi.cdef(cdef_from_header(text))
    import orvane._library as L
    lib = (L.core() if path.endswith("orvane.h") else L.host())[1]
    for name in names:
        assert callable(getattr(lib, name)), name
    if path.endswith("orvane.h"):
        assert len(names) == 111  # the catalogue


def _load_in_child(env):
    code = "import orvane; orvane.version(); orvane.code_meaning(10610)"
    full = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"), **env)
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("env, words", [
    ({"ORVANE_LIBRARY": "/nonexistent/liborvane.so"},
     ["cannot load the orvane library", "/nonexistent/liborvane.so (no such file)"]),
    ({"ORVANE_LIBRARY": os.path.join(REPO, "README.md")},
     ["cannot load the orvane library", "README.md ("]),
    ({"ORVANE_HOST_LIBRARY": "/nowhere/liborvane_host.so"},
     ["cannot load the orvane host library", "/nowhere/liborvane_host.so (no such file)"]),
])
def test_a_missing_or_wrong_library_is_one_clear_error(env, words):
    result = _load_in_child(env)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert "LibraryNotFound" in last
    for w in words:
        assert w in last


def test_a_library_without_the_functions_is_refused():
    import ctypes.util
    libm = None
    for candidate in ("/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"):
        if os.path.exists(candidate):
            libm = candidate
    if libm is None:
        pytest.skip("no libm to stand in for a wrong library")
    result = _load_in_child({"ORVANE_LIBRARY": libm})
    assert "is not the orvane library" in result.stderr


def test_the_default_search_finds_the_build_tree():
    import orvane._library as L
    orvane_paths = L.library_candidates()
    assert orvane_paths[-1].endswith(os.path.join("build", "release", "src", "liborvane.so"))
    assert orvane_paths[0].startswith(os.path.join(REPO, "python", "orvane")) or "ORVANE_LIBRARY" in os.environ


def test_the_host_library_exports_only_its_c_interface():
    import shutil
    import orvane._library as L
    if shutil.which("nm") is None:
        pytest.skip("needs nm")
    L.host()
    path = L.loaded_paths()["host"]
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    exported = {fields[2] for fields in (line.split() for line in out.splitlines()) if len(fields) == 3}
    with open(HEADERS[1], encoding="utf-8") as f:
        declared = set(exported_names(f.read()))
    assert exported == declared


@pytest.mark.parametrize("compiler, flags", [("cc", ["-std=c99", "-x", "c"]),
                                             ("c++", ["-std=c++20", "-x", "c++"])])
def test_the_host_header_compiles_as_c_and_cxx(compiler, flags):
    import shutil
    if shutil.which(compiler) is None:
        pytest.skip("needs " + compiler)
    result = subprocess.run([compiler] + flags + ["-Wall", "-Wextra", "-pedantic", "-Werror",
                                                   "-fsyntax-only", HEADERS[1]],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


def test_on_windows_the_dll_names_are_the_cross_builds_and_the_core_dll_loads_first(monkeypatch):
    # The names of build/windows/bin, and the order that lets Windows
    # resolve the host DLL's import of the calculation DLL (it does not look
    # beside the host DLL).
    import orvane._library as L
    import orvane.distributed as D
    monkeypatch.delenv("ORVANE_LIBRARY", raising=False)
    monkeypatch.delenv("ORVANE_HOST_LIBRARY", raising=False)
    plugin = D._plugin_namespace()  # imports what it needs on this system
    monkeypatch.setattr(sys, "platform", "win32")
    names = {os.path.basename(p) for p in L.library_candidates()}
    host_names = {os.path.basename(p) for p in L.host_candidates()}
    assert names == {"orvane_x64_win64.dll"}
    assert host_names == {"orvane_host_x64_win64.dll"}
    assert (D._core_name(), D._host_name()) == ("orvane_x64_win64.dll", "orvane_host_x64_win64.dll")
    assert (plugin["core_name"](), plugin["host_name"]()) == (D._core_name(), D._host_name())
    order = []
    stub = types.SimpleNamespace(orvane_host_analyse=None)

    def opened(ffi, candidates, what):
        order.append("host")
        return stub, candidates[0]
    monkeypatch.setattr(L, "core", lambda: order.append("core"))
    monkeypatch.setattr(L, "_loaded", {})
    monkeypatch.setattr(L, "_open", opened)
    monkeypatch.setattr(L, "_header", lambda *args: "")
    assert L.host()[1] is stub
    assert order == ["core", "host"]
