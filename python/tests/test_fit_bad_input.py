"""Training data that cannot be fitted: one clear line each, nothing written."""
import copy
import json
import os
import subprocess
import sys

import pytest

from conftest import REPO


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    d = tmp_path_factory.mktemp("train")
    subprocess.run([sys.executable, os.path.join(REPO, "tools", "write_training_set.py"), str(d),
                    "--count", "12"], check=True)
    with open(d / "training.json") as f:
        session = json.load(f)
    with open(d / "composition.json") as f:
        composition = json.load(f)
    return session, composition


def drop_composition_entry(s, k):
    del k["samples"][3]


def drop_oil(s, k):
    del k["samples"][0]["oil"]


def drop_mass(s, k):
    del k["samples"][5]["milligrams_in_beam"]


def nan_protein(s, k):
    k["samples"][2]["protein"] = "NaN"


def few_samples(s, k):
    del s["samples"][5:]


def narrower(s):
    """The same session with its last pixel left out."""
    s = copy.deepcopy(s)
    inst = s["instrument"]
    inst["pixel_count"] = 99
    inst["pixel_axis"] = inst["pixel_axis"][:99]
    ref = s["reference"]
    ref["dark_scans"] = [r[:99] for r in ref["dark_scans"]]
    ref["reference_scans"] = [r[:99] for r in ref["reference_scans"]]
    cal = s["calibration"]
    cal["pixel_count"] = 99
    cal["calibration_axis"] = cal["calibration_axis"][:99]
    for c in cal["sbc_constituents"]:
        c["coefficients"] = c["coefficients"][:99]
    for x in s["samples"]:
        x["sample_scans"] = [r[:99] for r in x["sample_scans"]]
        x["name"] = x["name"] + "b"
    return s


CASES = [
    # (change, method, extra arguments, expected in the one line)
    (drop_composition_entry, "sbc", [], "samples[3]: sample train-004 has no composition entry"),
    (drop_oil, "sbc", [], "composition.json: samples[0]: oil missing (expected a reference value"),
    (drop_oil, "gpr", ["--pca", "2", "--model", "matern52"], "samples[0]: oil missing"),
    (drop_mass, "sbc", [], "samples[5]: milligrams_in_beam missing"),
    (nan_protein, "sbc", [], "samples[2].protein: NaN (expected a reference value"),
    (nan_protein, "gpr", ["--pca", "2", "--model", "matern52"], "samples[2].protein: NaN"),
    (few_samples, "sbc", [], "too few training samples for 5-fold cross-validation (expected at "
                             "least 10, found 5)"),
    (None, "sbc", ["--folds", "1"], "--folds: 1 (expected at least 2"),
    ("mixed", "sbc", [], "instrument.pixel_count: mixed pixel counts in the training (expected "
                         "100"),
    (None, "gpr", ["--model", "ardrationalquadratic"], "--model: kernel ardrationalquadratic"),
    (None, "gpr", ["--window", "0:50"], "--window: 0:50 outside the spectrum"),
]


@pytest.mark.parametrize("change, method, extra, message", CASES)
def test_bad_training_input(base, tmp_path, change, method, extra, message):
    session, composition = copy.deepcopy(base[0]), copy.deepcopy(base[1])
    files = [tmp_path / "training.json"]
    if callable(change):
        change(session, composition)
    elif change == "mixed":
        other = narrower(session)
        composition["samples"] += [dict(k, name=k["name"] + "b") for k in composition["samples"]]
        files.append(tmp_path / "narrow.json")
        files[1].write_text(json.dumps(other))
    files[0].write_text(json.dumps(session))
    (tmp_path / "composition.json").write_text(json.dumps(composition))
    out = tmp_path / "out.json"
    out.write_text("the previous calibration\n")
    r = subprocess.run([sys.executable, "-m", "orvane", "fit", "--method", method] +
                       [str(f) for f in files] +
                       ["--composition", str(tmp_path / "composition.json"), "-o", str(out)] + extra,
                       capture_output=True, text=True, cwd=os.path.join(REPO, "python"))
    assert r.returncode == 2
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert out.read_text() == "the previous calibration\n"
    assert sorted(os.listdir(tmp_path)) == sorted([f.name for f in files] +
                                                  ["composition.json", "out.json"])
