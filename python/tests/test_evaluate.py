"""orvane.evaluate: one DataFrame row per measurement, in input order."""
import json
import os
import shutil

import numpy as np
import pandas as pd
import pytest

import orvane
from conftest import GOLDEN, read_json


def test_the_example_session_as_a_data_frame(in_repo):
    frame = orvane.evaluate("examples/data/session.json")
    golden = read_json(GOLDEN + "/session.json")["measurements"]
    assert isinstance(frame, pd.DataFrame) and len(frame) == 20
    assert list(frame.columns[:9]) == ["file", "path", "sample", "method", "calibration",
                                       "protein", "moisture", "carbohydrate", "oil"]
    assert list(frame["sample"]) == [m["name"] for m in golden]
    for row, m in zip(frame.itertuples(), golden):
        for c in m["constituents"]:
            assert getattr(row, c["name"]) == c["percentage"]
            assert getattr(row, c["name"] + "_mg") == c["milligrams"]
        assert (row.total_mg, row.flow_rate) == (m["total_milligrams"], m["flow_rate"])
        assert (row.accepted_scans, row.total_scans) == (m["accepted_scan_count"], m["sample_scan_count"])
        assert row.codes == tuple(c["code"] for c in m["codes"])
        assert row.code_meanings == tuple(c["meaning"] for c in m["codes"])
    assert frame["accepted_scans"].dtype == np.int64


def test_input_order_jobs_and_calibration(in_repo):
    archive = sorted(os.path.join("examples/data/archive", f)
                     for f in os.listdir("examples/data/archive") if f != "calibration_sbc.json")
    paths = archive[::-1] + ["examples/data/session.json"]
    one = orvane.evaluate(paths, jobs=1)
    four = orvane.evaluate(paths, jobs=4)
    pd.testing.assert_frame_equal(one, four)
    assert list(one["file"][:len(archive)]) == paths[:-1]
    gpr = orvane.evaluate(paths, calibration="examples/data/calibration_gpr.json", jobs=2)
    assert set(gpr["method"]) == {"gpr"}
    assert not np.array_equal(gpr["protein"].to_numpy(), one["protein"].to_numpy())


def test_a_malformed_file_raises_or_becomes_its_row(in_repo, tmp_path):
    bad = tmp_path / "broken.json"
    bad.write_text('{"format": "orvane/session",')
    sample = "examples/data/archive/wheat-21.json"
    with pytest.raises(orvane.OrvaneFileError) as e:
        orvane.evaluate([sample, str(bad)])
    assert e.value.messages[0].startswith(str(bad) + ": line 1, column 29: not valid JSON")
    frame = orvane.evaluate([str(bad), sample, "examples/data/archive/wheat-22.json"], errors="row")
    assert list(frame["error"].isna()) == [False, True, True]
    assert frame["error"][0].startswith(str(bad) + ": ")
    assert list(frame["file"]) == [str(bad), sample, "examples/data/archive/wheat-22.json"]
    with pytest.raises(ValueError, match="errors: unknown value"):
        orvane.evaluate([sample], errors="ignore")


@pytest.mark.parametrize("errors", ["raise", "row"])
def test_an_unreadable_calibration_fails_the_run(in_repo, tmp_path, errors):
    # Not a row of any one file and never an empty frame: the run as a whole
    # failed, as the program says with exit status 2.
    missing = str(tmp_path / "missing.json")
    with pytest.raises(orvane.OrvaneFileError) as e:
        orvane.evaluate(["examples/data/session.json"], calibration=missing, errors=errors)
    assert e.value.messages == (missing + ": (file): cannot be read (No such file or directory)",)


def test_the_frame_agrees_with_each_measurements_view(in_repo, tmp_path):
    # The frame comes from the results of all measurements in one view; each
    # measurement's own view must say the same, row by row.
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "orvane/sample", "session": ')
    paths = ["examples/data/archive", str(bad), "examples/data/session.json"]
    frame = orvane.evaluate(paths, calibration="examples/data/calibration_gpr.json", jobs=3,
                            errors="row")
    analysis = orvane.analyse(paths, calibration="examples/data/calibration_gpr.json")
    rows = frame[frame["error"].isna()]
    assert len(rows) == len(analysis.measurements) > 20
    for row, m in zip(rows.itertuples(index=False), analysis.measurements):
        s = analysis.sessions[m.session]
        assert (row.file, row.path, row.sample, row.method) == (m.file, m.path, m.name, s.method)
        assert [getattr(row, n) for n in m.names] == list(m.percentages)
        assert [getattr(row, n + "_mg") for n in m.names] == list(m.milligrams)
        assert (row.total_mg, row.flow_rate, row.accepted_scans, row.total_scans) == (
            m.total_milligrams, m.flow_rate, m.accepted_scan_count, m.sample_scan_count)
        assert row.codes == tuple(c.code for c in m.codes)
    assert list(frame[frame["error"].notna()]["file"]) == [str(bad)]


def test_places_of_many_files_are_those_of_each(in_repo, tmp_path):
    # evaluate orders rows by the place of each file among the paths given;
    # the bulk lookup takes a shortcut per directory that must agree with
    # the rule applied to each file on its own.
    from orvane.host import _Places
    (tmp_path / "d" / "e").mkdir(parents=True)
    d = str(tmp_path / "d")
    paths = [d + "/e", "examples/data/session.json", d + "/", "examples/data/archive"]
    files = [d + "/e/x.json", d + "/y.json", d + "//y.json", d + "/e/..", d + "/e/.", d + "/",
             "examples/data/session.json", "./examples/data/session.json",
             "examples/data/archive/wheat-21.json", "examples/data/archive//wheat-21.json",
             "elsewhere.json", "/", "x"]
    assert _Places(paths).many(files) == [_Places(paths)(f) for f in files]
    many = _Places(paths)
    assert many.many(files) == many.many(files) == [many(f) for f in files]
