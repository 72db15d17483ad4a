import json
import os
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "python"))

EXAMPLES = os.path.join(REPO, "examples", "data")
GOLDEN = os.path.join(REPO, "tests", "cli", "golden")
CORPUS = os.path.join(REPO, "tests", "cli", "corpus")


@pytest.fixture
def in_repo(monkeypatch):
    """Runs the test in the repository, so file names read as the golden outputs show them."""
    monkeypatch.chdir(REPO)
    return REPO


@pytest.fixture(scope="session")
def example():
    """The example session as numpy records, with the host's evaluation of it."""
    import orvane
    from orvane.files import load_session
    cwd = os.getcwd()
    os.chdir(REPO)
    try:
        return load_session("examples/data/session.json"), orvane.analyse("examples/data/session.json")
    finally:
        os.chdir(cwd)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)
