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


def kernel_parameters(targets, kernel="matern52", steps=()):
    """--kernel-parameters for one constituent model and the total model."""
    total = {"total": {"constant": 1.0, "length_scale": 3.0, "noise_level": 0.01}}
    return json.dumps({"constituent_models": [{"kernel": kernel, "steps": list(steps),
                                               "targets": targets}],
                       "total_models": [{"kernel": "squaredexponential", "targets": total}]})


GOOD = {"constant": 1.0, "length_scale": 2.0, "noise_level": 0.01}
THREE = {"protein": GOOD, "moisture": GOOD, "oil": GOOD}
GPR = ["--pca", "2", "--model", "matern52"]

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
    (None, "gpr", ["--total-kernel", "linear"], "--total-kernel: linear (expected one of"),
    # Given hyperparameters that do not fit the models.
    (None, "sbc", ["--kernel-parameters", kernel_parameters(THREE)],
     "--kernel-parameters: for --method gpr only"),
    (None, "gpr", GPR + ["--kernel-parameters", "{nope"], "--kernel-parameters: not JSON"),
    (None, "gpr", GPR + ["--kernel-parameters", "no/such/file.json"],
     "--kernel-parameters: no/such/file.json: cannot be read"),
    (None, "gpr", GPR + ["--kernel-parameters", '{"format": "orvane/session"}'],
     "not a kernel-parameters document"),
    (None, "gpr", ["--pca", "2", "--model", "matern52", "--model", "matern32",
                   "--kernel-parameters", kernel_parameters(THREE)],
     "--kernel-parameters: constituent_models: 1 entries (expected a list of 2 models: "
     "matern52:, matern32:)"),
    (None, "gpr", GPR + ["--kernel-parameters", kernel_parameters(THREE, "matern32")],
     "constituent_models[0]: not the model matern52: (expected its kernel, steps and targets)"),
    (None, "gpr", GPR + ["--kernel-parameters", kernel_parameters({"protein": GOOD})],
     "constituent_models[0].targets: no moisture (expected the hyperparameters of targets "
     "protein, moisture, oil)"),
    (None, "gpr", ["--pca", "2", "--model", "ardmatern52", "--kernel-parameters",
                   kernel_parameters(THREE, "ardmatern52")],
     "constituent_models[0].targets.protein.length_scale: 2.0 (expected a list of 2 length "
     "scales"),
    (None, "gpr", GPR + ["--kernel-parameters", kernel_parameters(
        dict(THREE, oil=dict(GOOD, noise_level=0.0)))],
     "constituent_models[0].targets.oil: 0.0 (expected positive finite numbers)"),
    (None, "gpr", GPR + ["--kernel-parameters", kernel_parameters(
        dict(THREE, moisture={"constant": 1.0, "length_scale": 2.0}))],
     "targets.moisture: {\"constant\": 1.0, \"length_scale\": 2.0} (expected an object with "
     "constant, length_scale, noise_level for kernel matern52)"),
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
