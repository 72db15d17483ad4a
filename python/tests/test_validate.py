"""Composition files and the validation of calibrations on the example session."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, REPO

import orvane
import orvane.report
from orvane.calibration import read_composition, validate
from orvane.calibration.validation import statistics
from orvane.host import OrvaneFileError

SESSION = os.path.join(EXAMPLES, "session.json")
COMPOSITION = os.path.join(EXAMPLES, "composition.json")


def run(*args):
    return subprocess.run([sys.executable, "-m", "orvane"] + list(args), capture_output=True,
                          text=True, cwd=os.path.join(REPO, "python"))


@pytest.mark.parametrize("calibration, rmsep", [
    ("calibration_sbc.json", {"protein": 0.407, "moisture": 0.449, "carbohydrate": 0.442,
                              "oil": 0.092}),
    ("calibration_gpr.json", {"protein": 0.074, "moisture": 0.038, "carbohydrate": 0.111,
                              "oil": 0.029}),
])
def test_example_session_errors(calibration, rmsep):
    v = validate(SESSION, COMPOSITION, calibration=os.path.join(EXAMPLES, calibration))
    # barley-17 raised a code: listed apart, not in the statistics.
    assert [c.sample for c in v.flagged] == ["barley-17"]
    assert len(v.comparisons) == 19 and not v.unknown
    for name, expected in rmsep.items():
        assert round(v.stat(name).rmsep, 3) == expected, name
        assert v.stat(name).n == 19
    # Per grain: the groups add up and each is the statistics of its samples.
    assert v.stat("protein", "wheat").n + v.stat("protein", "barley").n == 19
    wheat = [c for c in v.comparisons if c.grain == "wheat"]
    e = np.array([c.residual("oil") for c in wheat])
    assert v.stat("oil", "wheat").rmsep == pytest.approx(math.sqrt(np.mean(e * e)), rel=1e-12)
    assert "total_mg" in v.constituents


def test_statistics_of_a_small_case():
    # predicted 1, 2, 3, 4 against reference 1, 3, 3, 5: e = 0, -1, 0, -1
    s = statistics("x", "all", [1, 2, 3, 4], [1, 3, 3, 5], ["a", "b", "c", "d"])
    assert (s.n, s.bias, s.rmsep) == (4, -0.5, math.sqrt(0.5))
    assert s.sep == pytest.approx(math.sqrt(1.0 / 3.0))
    assert s.r2 == pytest.approx(1 - 2.0 / 8.0)
    assert (s.slope, s.intercept) == (pytest.approx(1.2), pytest.approx(0.0))
    assert (s.largest_error, s.largest_error_sample) == (-1.0, "b")
    one = statistics("x", "all", [2.0], [1.0], ["a"])
    assert one.rmsep == 1.0 and math.isnan(one.sep) and math.isnan(one.slope)


def test_outputs_table_json_csv():
    table = run("validate", "../examples/data/session.json", "--composition",
                "../examples/data/composition.json")
    assert table.returncode == 0, table.stderr
    assert "Left out, raised codes: barley-17 (10610)" in table.stdout
    assert "19 samples in the statistics" in table.stdout
    doc = json.loads(run("validate", "../examples/data/session.json", "--composition",
                         "../examples/data/composition.json", "--json").stdout)
    assert doc["format"] == "orvane/validation-results"
    assert [s["sample"] for s in doc["left_out_codes"]] == ["barley-17"]
    first = doc["statistics"][0]
    assert (first["constituent"], first["grain"], first["n"]) == ("protein", "all", 19)
    lines = run("validate", "../examples/data/session.json", "--composition",
                "../examples/data/composition.json", "--csv").stdout.splitlines()
    assert lines[0].startswith("constituent,grain,n,bias,sep,rmsep")
    assert float(lines[1].split(",")[5]) == pytest.approx(0.4073, abs=1e-4)


def test_composition_read_through_the_host():
    c = read_composition(COMPOSITION)
    assert len(c.samples) == 24 and c.constituents == ["protein", "moisture", "carbohydrate", "oil"]
    assert c.get("wheat-01").grain == "wheat" and c.get("wheat-01").milligrams_in_beam == 354.51
    assert c.benchtop.name == "benchtop wheat"


BAD = [
    ({"samples": [{"name": "a", "protein": "x"}]}, "samples[0].protein: wrong type"),
    ({"samples": [{"name": "a"}, {"name": "a"}]}, "samples[1].name: sample name given twice"),
    ({"samples": [{"protein": 12.0}]}, "samples[0].name: missing"),
    ({"samples": [], "sample": []}, "unknown field"),
    ({"samples": [{"name": "a", "oil": "Infinity"}]}, "samples[0].oil: not a reference value"),
    ({"samples": [{"name": "a", "milligrams_in_beam": -3}]},
     "samples[0].milligrams_in_beam: not a milligram value"),
    ({}, "samples: missing"),
]


@pytest.mark.parametrize("body, message", BAD)
def test_bad_composition_files(tmp_path, body, message):
    path = tmp_path / "k.json"
    path.write_text(json.dumps(dict({"format": "orvane/composition", "format_version": 1}, **body)))
    with pytest.raises(OrvaneFileError) as e:
        read_composition(path)
    assert str(e.value).startswith(str(path) + ": ") and message in str(e.value), str(e.value)
    result = run("validate", "../examples/data/session.json", "--composition", str(path))
    assert result.returncode == 2 and message in result.stderr and not result.stdout


def test_validation_in_the_report(tmp_path):
    out = tmp_path / "r.html"
    status = orvane.report.write_report([SESSION], str(out), composition=COMPOSITION)
    text = out.read_text()
    assert status == 1 and "Validation against" in text and "Left out, raised codes" in text
    assert text.count("<img") >= 4


def test_the_reports_composition_figure_reads_the_checked_file(tmp_path):
    with open(COMPOSITION) as f:
        doc = json.load(f)
    doc["samples"][0]["protein"] = "NaN"
    path = tmp_path / "k.json"
    path.write_text(json.dumps(doc))
    known = orvane.report._known_composition(str(path))
    first = doc["samples"][0]
    assert known[first["name"]] == {"moisture": first["moisture"], "carbohydrate":
                                    first["carbohydrate"], "oil": first["oil"]}
    # A file the host refuses: the report is written without the figure,
    # and the validation section gives the host's message.
    path.write_text('{"format": "orvane/composition", "format_version": 1, "samples": [{')
    out = tmp_path / "r.html"
    assert orvane.report.write_report([SESSION], str(out), composition=str(path)) == 1
    text = out.read_text()
    assert text.count("<img") == 3 and "<h2>Validation</h2><p>%s: " % path in text


def test_the_program_shows_known_composition_and_errors(in_repo):
    program = os.path.join(REPO, "build", "release", "cli", "orvane")
    base = [program, "analyse", "examples/data/session.json", "--composition",
            "examples/data/composition.json"]
    table = subprocess.run(base, capture_output=True, text=True)
    assert table.returncode == 1  # barley-17 raised a code
    assert "known composition (examples/data/composition.json), error = result - known" in table.stdout
    doc = json.loads(subprocess.run(base + ["--json"], capture_output=True, text=True).stdout)
    assert doc["composition"] == "examples/data/composition.json"
    v = validate(SESSION, COMPOSITION)
    first = doc["measurements"][0]
    c = next(c for c in v.comparisons if c.sample == first["name"])
    assert first["known"]["protein"]["known"] == c.reference["protein"]
    assert first["known"]["protein"]["error"] == c.residual("protein")
    assert first["known"]["total_milligrams"]["known"] == 354.51
    csv_lines = subprocess.run(base + ["--csv"], capture_output=True, text=True).stdout.splitlines()
    header = csv_lines[0].split(",")
    assert header[-2:] == ["total_milligrams_known", "total_milligrams_error"]
    assert float(csv_lines[1].split(",")[header.index("protein_known")]) == 14.465
    # Without --composition the output is as before; a composition file is
    # not taken for a measurement, and a wrong file for --composition is refused.
    assert '"known"' not in subprocess.run(base[:3] + ["--json"], capture_output=True, text=True).stdout
    r = subprocess.run([program, "analyse", "examples/data/composition.json"], capture_output=True,
                       text=True)
    assert r.returncode == 2 and "not a file this command reads" in r.stderr
    r = subprocess.run(base[:4] + ["examples/data/session.json"], capture_output=True, text=True)
    assert r.returncode == 2 and not r.stdout
    assert 'expected "orvane/composition", found "orvane/session"' in r.stderr
