"""Calibrations fitted on the library's own training spectra: exported
models predict through the library what the fitted models predict, and fits
on the simulated training set validate on the example session as well as the
example calibrations."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, REPO

import orvane
from orvane.calibration import fitting
from orvane.calibration import validate
from orvane.files import load_calibration

SESSION = os.path.join(EXAMPLES, "session.json")
COMPOSITION = os.path.join(EXAMPLES, "composition.json")
COMMITTED = {  # RMSEP of the example calibrations on the 19 samples without codes
    "sbc": {"protein": 0.40729, "moisture": 0.44938, "carbohydrate": 0.44230, "oil": 0.09159},
    "gpr": {"protein": 0.07367, "moisture": 0.03841, "carbohydrate": 0.11137, "oil": 0.02903},
}


def training_files(directory, count):
    subprocess.run([sys.executable, os.path.join(REPO, "tools", "write_training_set.py"),
                    str(directory), "--count", str(count)], check=True)
    return str(directory / "training.json"), str(directory / "composition.json")


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    return training_files(tmp_path_factory.mktemp("small"), 40)


@pytest.fixture(scope="module")
def full(tmp_path_factory):
    return training_files(tmp_path_factory.mktemp("full"), 300)


def relative(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return float(np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-300)))


def test_training_spectra_are_the_librarys(small):
    training, composition = small
    ts = fitting.training_set([training], composition)
    a = orvane.analyse(training)
    s = a.sessions[0]
    reference = orvane.report._reference_of(s)
    # The pipeline's stages: the sample spectrum of run_calculate, the
    # vendral spectrum, the smoothing spline onto the calibration axis.
    v = orvane.toolkit.cubic_spline_smooth(s.pixel_axis, orvane.vendral(reference,
                                           a.sample_spectrum(7)), s.smoothing_lambda,
                                           xnew=s.calibration_axis)
    assert np.array_equal(ts.spectra[7], v)
    assert ts.names[:2] == ["train-001", "train-002"] and len(ts) == 40


def little_oil(composition, tmp_path):
    """The composition with a thousandth of the oil: the oil model's
    coefficients then sum to less than 10 and must be scaled."""
    with open(composition) as f:
        doc = json.load(f)
    for s in doc["samples"]:
        s["oil"] = s["oil"] * 1e-3
    path = tmp_path / "little_oil.json"
    path.write_text(json.dumps(doc))
    return str(path)


def test_linear_model_through_the_library(small, tmp_path):
    training, composition = small
    for regression, k in (("pls", composition), ("ridge", composition),
                          ("pls", little_oil(composition, tmp_path))):
        result = fitting.fit([training], k, "sbc", regression=regression)
        oil = result.document["sbc_constituents"][3]
        assert sum(abs(c) for c in oil["coefficients"]) >= 10.0
        assert (k == composition) == math.isnan(oil["milligram_slope"])
        path = tmp_path / ("sbc_%s.json" % regression)
        result.write(str(path))
        a = orvane.analyse(training, calibration=str(path))
        assert not a.rejected
        ts = fitting.training_set([training], k, calibration=str(path))
        mg = np.column_stack([np.ravel(result.models[n].predict(ts.spectra))
                              for n in ts.constituents])
        expected = fitting.sbc_percentages(result.document["sbc_constituents"], mg)
        got_total = np.array([m.total_milligrams for m in a.measurements])
        got = np.array([m.percentages for m in a.measurements])
        assert relative(got_total, mg.sum(axis=1)) < 1e-9, regression
        assert relative(got, expected) < 1e-9, regression


@pytest.mark.parametrize("models, pca, window", [
    ((("ardsquaredexponential", ("standardisation",)), ("matern32", ("derivative", "unit_length"))),
     4, None),
    ((("exponential", ("second_derivative", "baseline_removal", "min_max_scaling")),
      ("ardmatern52", ("standardisation",))), 0, (40, 47)),
])
def test_gpr_model_through_the_library(small, tmp_path, models, pca, window):
    training, composition = small
    result = fitting.fit([training], composition, "gpr", models=models, pca=pca, window=window)
    path = tmp_path / "gpr.json"
    result.write(str(path))
    cal = load_calibration(str(path))
    ts = fitting.training_set([training], composition, calibration=str(path))
    # Total milligrams: the library's prediction against scikit-learn's.
    total = result.models[-1]["total"]
    features = result.features(ts.spectra[:6], model=len(models))
    for k in range(6):
        assert relative(orvane.gpr_total_milligrams(cal, ts.spectra[k]),
                        total.predict(features[k:k + 1])[0]) < 1e-9
    # Constituents: each model predicts the dry-basis percentages, the
    # library averages the models and reports on the calibration's bases.
    pred = {n: np.mean([result.models[j][n].predict(result.features(ts.spectra, j))
                        for j in range(len(models))], axis=0) for n in ("protein", "moisture", "oil")}
    f = (100.0 - pred["moisture"]) / 100.0
    expected = np.column_stack([(100.0 - 12.0) * pred["protein"] / 100.0, pred["moisture"],
                                (100.0 - pred["protein"] - pred["oil"]) * f, pred["oil"]])
    a = orvane.analyse(training, calibration=str(path))
    got = np.array([m.percentages for m in a.measurements])
    assert relative(got, expected) < 1e-9


def test_fits_are_deterministic(small, tmp_path):
    training, composition = small
    texts = [fitting.fit([training], composition, "sbc").text() for _ in range(2)]
    assert texts[0] == texts[1]
    models = (("matern52", ("standardisation",)),)
    texts = [fitting.fit([training], composition, "gpr", models=models, pca=3).text()
             for _ in range(2)]
    assert texts[0] == texts[1]


def test_given_kernel_parameters_refit_the_searched_model(small, tmp_path):
    training, composition = small

    def run(*options):
        out = tmp_path / "c.json"
        r = subprocess.run([sys.executable, "-m", "orvane", "fit", "--method", "gpr", training,
                            "--composition", composition, "-o", str(out), "--pca", "3",
                            "--model", "ardmatern32:standardisation",
                            "--model", "rationalquadratic:derivative"] + list(options),
                           capture_output=True, text=True, cwd=os.path.join(REPO, "python"))
        assert r.returncode == 0, r.stderr
        return out.read_text()

    table = tmp_path / "kernel_parameters.json"
    searched = run("--kernel-parameters-out", str(table))
    doc = json.loads(table.read_text())
    assert [(m["kernel"], m["steps"]) for m in doc["constituent_models"] + doc["total_models"]] == [
        ("ardmatern32", ["standardisation"]), ("rationalquadratic", ["derivative"]),
        ("squaredexponential", [])]
    rq = doc["constituent_models"][1]["targets"]["oil"]
    assert sorted(rq) == ["alpha", "constant", "length_scale", "noise_level"]
    # The exported kernel parameters are the table's: length scales, alpha
    # and sigma = sqrt(constant).
    cal = json.loads(searched)["gpr_calibration"]["constituent_models"][1]["targets"][2]
    assert cal["name"] == "oil"
    assert cal["kernel_parameters"] == pytest.approx(
        [rq["length_scale"], rq["alpha"], math.sqrt(rq["constant"])], rel=1e-12)
    assert len(doc["constituent_models"][0]["targets"]["protein"]["length_scale"]) == 3
    # Given (as a file or as JSON text), they are used as they are: the same file.
    assert run("--kernel-parameters", str(table)) == searched
    assert run("--kernel-parameters", table.read_text()) == searched
    # Other values give another model.
    doc["constituent_models"][1]["targets"]["oil"]["noise_level"] *= 10
    assert run("--kernel-parameters", json.dumps(doc)) != searched


def rmsep(path):
    return validate(SESSION, COMPOSITION, calibration=path).rmsep()


def test_fits_on_the_training_set_validate_on_the_example_session(full, tmp_path):
    training, composition = full
    out = {}
    for method, options in (("sbc", ["--regression", "ridge"]), ("sbc-pls", []), ("gpr", [])):
        path = str(tmp_path / (method + ".json"))
        r = subprocess.run([sys.executable, "-m", "orvane", "fit", "--method", method[:3],
                            training, "--composition", composition, "-o", path] + options,
                           capture_output=True, text=True, cwd=os.path.join(REPO, "python"))
        assert r.returncode == 0, r.stderr
        out[method] = rmsep(path)
    # The example calibrations are these fits (tools/gen_example_data.py runs
    # them, the GPR one with the hyperparameters searched once and kept):
    # the same figures, up to where the search ends on this processor.
    for name, committed in COMMITTED["gpr"].items():
        assert out["gpr"][name] == pytest.approx(committed, rel=0.01), (name, out["gpr"])
    for name, committed in COMMITTED["sbc"].items():
        assert out["sbc"][name] == pytest.approx(committed, abs=5e-4), (name, out["sbc"])
        # PLS with cross-validated components comes close (within 10 %).
        assert out["sbc-pls"][name] <= 1.1 * committed, (name, out["sbc-pls"])
    # The fitted numbers within a tolerance on any processor.
    expected = {"sbc-pls": {"protein": 0.4080, "moisture": 0.4721, "carbohydrate": 0.4459,
                            "oil": 0.0885},
                "gpr": {"protein": 0.0737, "moisture": 0.0384, "carbohydrate": 0.1114,
                        "oil": 0.0290}}
    for method, figures in expected.items():
        for name, value in figures.items():
            assert out[method][name] == pytest.approx(value, abs=2e-3), (method, name)


def test_fit_and_validate_in_one_command(small, tmp_path):
    training, composition = small
    out = tmp_path / "c.json"
    r = subprocess.run([sys.executable, "-m", "orvane", "fit", "--method", "sbc", training,
                        "--composition", composition, "-o", str(out), "--validate", SESSION,
                        "--validation-composition", COMPOSITION],
                       capture_output=True, text=True, cwd=os.path.join(REPO, "python"))
    assert r.returncode == 0, r.stderr
    assert r.stderr.startswith("orvane: wrote %s (sbc, 40 training samples" % out)
    assert r.stdout.startswith("calibration %s; composition %s" % (out, COMPOSITION))
    assert "19 samples in the statistics" in r.stdout
    assert os.listdir(tmp_path) == ["c.json"]
    assert orvane.files.check_calibration(str(out)) is None
    doc = json.loads(out.read_text())
    assert doc["method"] == "sbc" and doc["constituent_count"] == 4
    assert [c["moisture_basis"] for c in doc["sbc_constituents"]] == ["fixed", "wet", "wet", "dry"]
