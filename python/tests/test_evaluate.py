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


@pytest.mark.parametrize("calibration", ["examples/data/calibration_gpr.json", None])
def test_the_frame_agrees_with_each_measurements_view(in_repo, tmp_path, calibration):
    # The frame comes from the results of all measurements in one view; each
    # measurement's own view must say the same, row by row. With the
    # sessions' own calibrations, one session's constituents are named
    # otherwise, one name twice: a column per name, NaN where a measurement
    # has none, the later result where it has two.
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "orvane/sample", "session": ')
    renamed = read_json("examples/data/calibration_sbc.json")
    renamed["sbc_constituents"][1]["name"] = "starch"
    renamed["sbc_constituents"][3]["name"] = "protein"
    (tmp_path / "renamed.json").write_text(json.dumps(renamed))
    session = read_json("examples/data/session.json")
    session["calibration"], session["samples"] = "renamed.json", session["samples"][:4]
    (tmp_path / "session.json").write_text(json.dumps(session))
    paths = ["examples/data/archive", str(bad), str(tmp_path / "session.json"),
             "examples/data/session.json"]
    frame = orvane.evaluate(paths, calibration=calibration, jobs=3, errors="row")
    analysis = orvane.analyse(paths, calibration=calibration)
    rows = frame[frame["error"].isna()]
    assert len(rows) == len(analysis.measurements) > 20
    names = list(frame.columns[5:(len(frame.columns) - 13) // 2 + 5])
    assert len(names) == (4 if calibration else 5)
    for row, m in zip(rows.itertuples(index=False), analysis.measurements):
        s = analysis.sessions[m.session]
        assert (row.file, row.path, row.sample, row.method) == (m.file, m.path, m.name, s.method)
        percentages = dict(zip(m.names, m.percentages))
        milligrams = dict(zip(m.names, m.milligrams))
        for n in names:
            assert np.array_equal(getattr(row, n), percentages.get(n, np.nan), equal_nan=True)
            assert np.array_equal(getattr(row, n + "_mg"), milligrams.get(n, np.nan),
                                  equal_nan=True)
        assert (row.total_mg, row.flow_rate, row.accepted_scans, row.total_scans) == (
            m.total_milligrams, m.flow_rate, m.accepted_scan_count, m.sample_scan_count)
        assert row.codes == tuple(c.code for c in m.codes)
        assert row.code_meanings == tuple(c.meaning for c in m.codes)
    assert list(frame[frame["error"].notna()]["file"]) == [str(bad)]
    assert frame[frame["error"].notna()].iloc[:, 5:-1].drop(columns=["codes", "code_meanings"]) \
        .fillna(0).to_numpy().sum() == 0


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


def test_a_file_named_again_takes_the_place_where_it_was_first_named(in_repo, tmp_path):
    # A directory's files share their place, save one that a path before
    # names exactly; a rejected file comes after the measurements of its place.
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "orvane/session",')
    a = "examples/data/archive/"
    paths = [a + "wheat-22.json", str(bad), "examples/data/archive", "./" + a + "wheat-21.json",
             a + "wheat-22.json"]
    frame = orvane.evaluate(paths, errors="row")
    assert list(frame["file"]) == [a + "wheat-22.json"] * 3 + [str(bad)] + [
        a + "barley-23.json", a + "wheat-21.json", a + "wheat-24.json", "./" + a + "wheat-21.json"]
    assert list(frame["error"].notna()) == [False] * 3 + [True] + [False] * 4
