"""The project's files through the host's own code: the program's output
byte for byte, and the corpus of malformed files with the program's messages."""
import os
import subprocess
import sys

import pytest

import orvane
from conftest import CORPUS, GOLDEN, REPO
from orvane.files import check_calibration, check_file, load_calibration

PROGRAM = os.path.join(REPO, "build", "release", "cli", "orvane")


def _golden_commands():
    rows = []
    with open(os.path.join(GOLDEN, "commands.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, status, *args = line.rstrip("\n").split("\t")
            rows.append((name, int(status), args))
    return rows


@pytest.mark.parametrize("name, status, args", _golden_commands(), ids=lambda v: str(v))
def test_python_m_orvane_prints_the_golden_output(in_repo, name, status, args):
    result = subprocess.run([sys.executable, "-m", "orvane"] + args, capture_output=True,
                            env=dict(os.environ, PYTHONPATH=os.path.join(REPO, "python")), timeout=120)
    with open(os.path.join(GOLDEN, name), "rb") as f:
        assert result.stdout == f.read()
    assert result.returncode == status


def _corpus():
    with open(os.path.join(CORPUS, "expected.tsv"), encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t", 2)) for line in f if line.strip()]


def test_every_malformed_file_gives_the_programs_message(monkeypatch):
    monkeypatch.chdir(CORPUS)
    cases = _corpus()
    assert len(cases) >= 30
    for file, kind, expected in cases:
        # The reader on its own, as the corpus test of the host reads it (a
        # calibration alone: some of its faults show only against a session).
        if kind != "calibration":
            assert check_file("session" if kind == "partial_session" else kind, file) == expected, file
        if kind == "partial_session":
            # The good samples are evaluated; the bad one is left out with its line.
            analysis = orvane.analyse([file])
            assert analysis.errors == expected + "\n", file
            assert analysis.status == 2 and analysis.render("json") is not None
            assert analysis.rejected == ((file, expected),)
            with pytest.raises(orvane.OrvaneFileError) as e:
                orvane.evaluate([file])
            assert e.value.messages == (expected,)
            frame = orvane.evaluate([file], errors="row")
            assert list(frame["error"].isna()) == [True, True, False]
            assert frame["error"].iloc[2] == expected
        elif kind in ("session", "sample"):
            analysis = orvane.analyse([file])
            assert expected in analysis.errors.splitlines(), file
            assert analysis.status == 2 and analysis.render("json") is None
            with pytest.raises(orvane.OrvaneFileError) as e:
                orvane.evaluate([file])
            assert expected in e.value.messages
        elif kind == "calibration":
            assert orvane.analyse(["base_session.json"], calibration=file).errors == expected + "\n"
            alone = check_calibration(file)
            assert alone in (expected, None), file
            if alone is not None:
                with pytest.raises(orvane.OrvaneFileError) as e:
                    load_calibration(file)
                assert e.value.messages == (expected,)
    for base in ("base_session.json", "base_sample.json"):
        assert check_file("session", base) is None
    assert check_file("calibration", "base_calibration_sbc.json") is None
    assert check_file("benchtop", "base_benchtop.json") is None
    assert check_file("diagnostics", "base_diagnostics.json") is None


@pytest.mark.skipif(not os.path.exists(PROGRAM), reason="the orvane program is not built")
def test_messages_and_status_equal_the_programs_on_the_corpus(monkeypatch):
    monkeypatch.chdir(CORPUS)
    files = [f for f, kind, _ in _corpus() if kind in ("session", "sample", "partial_session")]
    files += ["base_session.json", "base_sample.json", "no_such_file.json"]
    for file in files:
        program = subprocess.run([PROGRAM, "analyse", file, "--json"], capture_output=True,
                                 text=True, timeout=60)
        analysis = orvane.analyse([file])
        assert analysis.errors == program.stderr, file
        assert analysis.status == program.returncode, file
        assert (analysis.render("json") or "") == program.stdout, file
    # Several files at once, with a directory among them.
    args = ["base_session.json", "truncated.json", "base_sample.json", "."]
    program = subprocess.run([PROGRAM, "analyse"] + args + ["--csv"], capture_output=True,
                             text=True, timeout=60)
    analysis = orvane.analyse(args, jobs=3)
    assert (analysis.errors, analysis.status, analysis.render("csv")) == (
        program.stderr, program.returncode, program.stdout)


def test_unknown_kind_is_refused():
    assert "unknown kind" in check_file("sesion", "x.json")


def test_out_writes_the_file_or_nothing(in_repo, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    out = tmp_path / "results.csv"
    args = [sys.executable, "-m", "orvane", "analyse", "examples/data/session.json", "--csv",
            "--calibration", "examples/data/calibration_gpr.json"]
    result = subprocess.run(args + ["--out", str(out)], capture_output=True, env=env, timeout=120)
    assert (result.returncode, result.stdout) == (1, b"")
    with open(os.path.join(GOLDEN, "session_gpr.csv"), "rb") as f:
        assert out.read_bytes() == f.read()
    missing = tmp_path / "no" / "results.csv"
    result = subprocess.run(args + ["--out", str(missing)], capture_output=True, text=True, env=env,
                            timeout=120)
    assert result.returncode == 2 and "cannot write" in result.stderr
    assert os.listdir(tmp_path) == ["results.csv"]


@pytest.mark.parametrize("name", ["calibration_sbc.json", "calibration_gpr.json"])
def test_calibrations_round_trip_through_the_records(in_repo, tmp_path, name):
    import json
    import numpy as np
    from orvane.files import calibration_to_document, load_session
    path = os.path.join("examples", "data", name)
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    calibration = load_calibration(path)
    assert calibration_to_document(calibration, document["description"]) == document
    # A changed calibration written out: the host evaluates the file as the
    # numpy pipeline evaluates the records.
    changed = orvane.combine_analyses([0.25, -0.5, 0.0, 0.125], [0.0] * 4, calibration)
    written = tmp_path / "changed.json"
    written.write_text(json.dumps(calibration_to_document(changed)))
    assert check_calibration(str(written)) is None
    host = orvane.analyse("examples/data/session.json", calibration=str(written))
    records = load_session("examples/data/session.json", calibration=str(written))
    r = orvane.reference(records["instrument"], records["reference"]["dark_scans"],
                         records["reference"]["reference_scans"], records["reference"]["hardware"],
                         records["limits"])
    first = records["samples"][0]
    mine = orvane.sample(changed, r, first["sample_scans"], first["hardware"], records["limits"],
                         flow_factor=first["flow_factor"])
    assert mine.percentages.tobytes() == host.measurements[0].percentages.tobytes()
    unchanged = orvane.analyse("examples/data/session.json", calibration=path)
    assert not np.array_equal(mine.percentages, unchanged.measurements[0].percentages)


def test_codes_and_a_report_of_nothing(in_repo, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    codes = subprocess.run([sys.executable, "-m", "orvane", "codes"], capture_output=True, text=True,
                           env=env, timeout=60)
    assert codes.returncode == 0
    lines = codes.stdout.splitlines()[1:]  # under the heading
    assert len(lines) == len(orvane.all_codes()) and len(lines) > 30
    assert any(line.startswith("10610   13  hardware reading 1 has drifted") for line in lines)
    out = tmp_path / "report.html"
    result = subprocess.run([sys.executable, "-m", "orvane", "report", "tests/cli/corpus/truncated.json",
                             "-o", str(out)], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 2 and "not valid JSON" in result.stderr
    assert not out.exists()
