"""pip installs the package; installed, it finds the libraries through
ORVANE_LIBRARY and ORVANE_HOST_LIBRARY, or copied next to it."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import GOLDEN, REPO

BUILD = os.path.join(REPO, "build", "release")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    target = tmp_path_factory.mktemp("site")
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-build-isolation",
         "--no-index", "--disable-pip-version-check", "--target", str(target),
         os.path.join(REPO, "python")],
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, PIP_NO_CACHE_DIR="1", TMPDIR=str(tmp_path_factory.getbasetemp())))
    assert result.returncode == 0, result.stderr
    assert os.path.exists(os.path.join(target, "orvane", "core.py"))
    # The build leaves its work files in the source tree; they are not the project's.
    shutil.rmtree(os.path.join(REPO, "python", "build"), ignore_errors=True)
    for name in os.listdir(os.path.join(REPO, "python")):
        if name.endswith(".egg-info"):
            shutil.rmtree(os.path.join(REPO, "python", name), ignore_errors=True)
    return target


def _run(site, env, cwd):
    full = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_")}
    full.update(PYTHONPATH=str(site), **env)
    return subprocess.run([sys.executable, "-m", "orvane", "analyse",
                           os.path.join(REPO, "examples", "data", "session.json"), "--json"],
                          capture_output=True, cwd=cwd, env=full, timeout=120)


def _golden_with_absolute_paths():
    with open(os.path.join(GOLDEN, "session.json"), "rb") as f:
        return f.read().replace(b'"examples/data/', ('"%s/examples/data/' % REPO).encode())


def test_installed_package_with_library_paths(installed, tmp_path):
    result = _run(installed, {"ORVANE_LIBRARY": os.path.join(BUILD, "src", "liborvane.so"),
                              "ORVANE_HOST_LIBRARY": os.path.join(BUILD, "cli", "liborvane_host.so")},
                  tmp_path)
    assert result.returncode == 1, result.stderr
    assert result.stdout == _golden_with_absolute_paths()


def test_installed_package_with_libraries_next_to_it(installed, tmp_path):
    # The libraries with their headers, as an installer copies them.
    files = [os.path.join(BUILD, "src", "liborvane.so"), os.path.join(BUILD, "cli", "liborvane_host.so"),
             os.path.join(REPO, "include", "orvane.h"), os.path.join(REPO, "cli", "host_api.h")]
    for f in files:
        shutil.copy(f, os.path.join(installed, "orvane"))
    try:
        result = _run(installed, {}, tmp_path)
        without_headers = None
        for name in ("orvane.h", "host_api.h"):
            os.remove(os.path.join(installed, "orvane", name))
        without_headers = _run(installed, {}, tmp_path)
    finally:
        for f in files:
            path = os.path.join(installed, "orvane", os.path.basename(f))
            if os.path.exists(path):
                os.remove(path)
    assert result.returncode == 1, result.stderr
    assert result.stdout == _golden_with_absolute_paths()
    assert without_headers.returncode == 2
    assert b".h was not found (tried: " in without_headers.stderr
