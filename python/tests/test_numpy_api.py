"""The numpy API: the library's bits, and every bad array refused first."""
import dataclasses
import math

import numpy as np
import pytest

import orvane
from conftest import EXAMPLES, GOLDEN, REPO, read_json
from orvane.files import load_session


def _run_session(records, analysis):
    r = orvane.reference(records["instrument"], records["reference"]["dark_scans"],
                         records["reference"]["reference_scans"], records["reference"]["hardware"],
                         records["limits"])
    results = [orvane.sample(records["calibration"], r, s["sample_scans"], s["hardware"],
                             records["limits"], flow_factor=s["flow_factor"],
                             scan_results=s["scan_results"]) for s in records["samples"]]
    return r, results


@pytest.mark.parametrize("calibration", [None, "calibration_gpr.json"])
def test_pipelines_give_the_hosts_bits(in_repo, calibration):
    cal = None if calibration is None else "examples/data/" + calibration
    records = load_session("examples/data/session.json", cal)
    analysis = orvane.analyse("examples/data/session.json", cal)
    r, results = _run_session(records, analysis)
    s = analysis.sessions[0]
    assert np.array_equal(r.dark_spectrum, s.dark_spectrum)
    assert np.array_equal(r.reference_spectrum, s.reference_spectrum)
    assert r.codes == s.reference_codes
    assert len(results) == len(analysis.measurements) == 20
    for i, (mine, host) in enumerate(zip(results, analysis.measurements)):
        assert mine.percentages.tobytes() == host.percentages.tobytes(), i
        assert mine.milligrams.tobytes() == host.milligrams.tobytes(), i
        assert (mine.total_milligrams, mine.flow_rate) == (host.total_milligrams, host.flow_rate)
        assert (mine.accepted_scan_count, mine.codes) == (host.accepted_scan_count, host.codes)
        assert mine.sample_spectrum.tobytes() == analysis.sample_spectrum(i).tobytes()
    # The drifted lamp supply of barley-17, as (code, meaning).
    assert results[16].codes == ((10610, "hardware reading 1 has drifted since the reference by "
                                  "more than its limit"),)
    assert results[16].codes[0].code == 10610


def test_results_are_frozen_and_read_only(example):
    records, _ = example
    r, results = _run_session(records, None)
    with pytest.raises(dataclasses.FrozenInstanceError):
        results[0].total_milligrams = 0.0
    with pytest.raises(ValueError):
        results[0].percentages[0] = 1.0
    with pytest.raises(ValueError):
        r.dark_spectrum[0] = 1.0


def test_benchtop_side_entries_give_the_hosts_bits(in_repo):
    """The benchtop run of the example data through the side entries, against
    the host's golden output: statistics, outliers, auto-stop, kernel
    temperature and hectolitre weight."""
    run = read_json("examples/data/benchtop.json")
    golden = read_json(GOLDEN + "/benchtop.json")
    records = load_session("examples/data/session.json")
    limits, cal = records["limits"], records["calibration"]
    r = orvane.reference(records["instrument"], records["reference"]["dark_scans"],
                         records["reference"]["reference_scans"], records["reference"]["hardware"],
                         limits)
    from orvane.files import _rows, hardware_from_document
    n = records["instrument"].pixel_count
    results, hardware = [], []
    for m in run["measurements"]:
        h = hardware_from_document(m["sample_hardware"])
        hardware.append(h)
        results.append(orvane.sample(cal, r, _rows(m["sample_scans"], n), h, limits,
                                     flow_factor=m["flow_factor"]))
    spectra = np.array([x.sample_spectrum for x in results])
    stops = [orvane.autostop(r, spectra[:k + 1], run["autostop_lookback"], limits)
             for k in range(len(results))]
    assert stops == [m["autostop"] for m in golden["measurements"]]
    assert stops.index(True) + 1 == golden["autostop_after"]

    stats = orvane.benchtop_statistics(np.array([x.percentages for x in results]),
                                       [len(x.codes) for x in results], run["outlier_method"],
                                       run["outlier_window"])
    assert list(stats.outliers) == [m["outlier"] for m in golden["measurements"]]
    for k, g in enumerate(golden["statistics"]):
        assert (stats.means[k], stats.medians[k], stats.minima[k], stats.maxima[k],
                stats.standard_deviations[k]) == (g["mean"], g["median"], g["minimum"],
                                                  g["maximum"], g["standard_deviation"])
    assert list(orvane.series_outliers(np.array([x.percentages for x in results]), None,
                                       run["outlier_method"], run["outlier_window"])) == list(stats.outliers)

    kt = orvane.kernel_temperature(np.array([h.kernel_temperatures for h in hardware]), limits)
    assert kt.kernel_temperature == golden["kernel_temperature"]
    hw = run["hectolitre_weight"]
    weight = orvane.hectolitre_weight(hw["mass"], hw["volume"], hw["grain"], hw["grain_specific"],
                                      hw["unit"])
    assert (weight.hectolitre_weight, weight.volume_used) == (
        golden["hectolitre_weight"]["value"], golden["hectolitre_weight"]["volume_used"])


def test_diagnostics_give_the_hosts_values(in_repo):
    d = read_json("examples/data/diagnostics.json")
    result = orvane.diagnostics(
        d["reference_spectrum"], d["scans"], d["first_pixel"], d["last_pixel"],
        d["scans_per_group"], d["group_count"],
        [d["temperature_0"], d["temperature_1"], d["temperature_2"]], d["level"],
        noise_scale_code=d["noise_scale_code"], noise_average_count=d["noise_average_count"],
        temperature_limits=[[d["temperature_%d_min" % i], d["temperature_%d_max" % i]] for i in range(3)],
        level_limits=[d["level_min"], d["level_max"]], deviation_limit=d["deviation_limit"],
        noise_limit=d["noise_limit"])
    assert result.temperature_ok == (True, True, True)
    assert (result.level_ok, result.deviation_ok, result.noise_ok) == (True, True, True)
    # The golden table shows six significant digits.
    text = open(GOLDEN + "/diagnostics.txt").read()
    assert "deviation       %.3f" % result.deviation in text
    assert "noise          %.2f" % result.noise in text


def test_hardware_test_running_average_and_combining(example):
    records, _ = example
    limits = records["limits"]
    drifted = orvane.Hardware([math.nan, 5.0, 1e9, 12.1, 0.8, 0.8])
    codes = [c.code for c in orvane.hardware_test(drifted, limits)]
    assert codes[0] == 90001 and all(isinstance(c.meaning, str) for c in orvane.hardware_test(drifted, limits))
    history = np.array([[12.0, 14.0], [12.2, 14.1], [11.9, math.nan], [0.05, 14.0]])
    averages = orvane.running_average(history, limits)
    assert averages[0] == pytest.approx(np.mean([12.0, 12.2, 11.9]))
    assert averages[1] == pytest.approx(np.mean([14.0, 14.1, 14.0]))
    cal = records["calibration"]
    combined = orvane.combine_analyses([0.5, 0, 0, 0], [0.25, 1, 0, 0], cal)
    assert [c.bias_slope for c in combined.constituents] == [1.0] * 4
    assert [c.bias_intercept for c in combined.constituents] == [0.75, 1.0, 0.0, 0.0]
    assert math.isnan(cal.constituents[0].bias_intercept)  # the original is unchanged


def _bad_cases(records, r):
    inst, lim, cal = records["instrument"], records["limits"], records["calibration"]
    scans = records["samples"][0]["sample_scans"]
    hw = records["samples"][0]["hardware"]
    n = inst.pixel_count
    axis = inst.pixel_axis
    return [
        ("wrong length", lambda: orvane.Instrument(axis[:-1], 4, 120), "last_pixel: out of range"),
        ("window outside", lambda: orvane.Instrument(axis, 1, 97), "first_pixel: out of range (expected 2 to 99, found 1)"),
        ("NaN count", lambda: orvane.Instrument(axis, float("nan"), 97), "first_pixel: wrong type (expected an integer"),
        ("negative count", lambda: orvane.Instrument(axis, 4, -3), "last_pixel: out of range (expected 4 to 99, found -3)"),
        ("axis not increasing", lambda: orvane.Instrument(axis[::-1], 4, 97), "pixel_axis[1]: not strictly increasing"),
        ("scan length", lambda: orvane.sample(cal, r, scans[:, :-1], hw, lim), "sample_scans: wrong number of columns (expected 100, one per pixel, found 99)"),
        ("scan dtype", lambda: orvane.sample(cal, r, scans.astype(np.complex128), hw, lim), "sample_scans: wrong dtype (expected float64 values, found complex128)"),
        ("text scans", lambda: orvane.sample(cal, r, [["a"] * n], hw, lim), "sample_scans: wrong type (expected numbers"),
        ("hardware", lambda: orvane.Hardware([1.0] * 5), "readings: wrong length (expected 6 values"),
        ("dft", lambda: orvane.sample(cal, r, scans, hw, lim, dft_milligrams=[1.0, 2.0]), "dft_milligrams: wrong length (expected 4 values"),
        ("limits", lambda: orvane.Limits(dark_min=1.0), "dark_min: unknown limit"),
        ("percentage limits", lambda: orvane.sample(cal, r, scans, hw, orvane.Limits(percentage_limits=[[0, 100]])), "percentage_limits: wrong length (expected 4 rows"),
        ("blockage", lambda: orvane.sample(cal, r, scans, hw, lim, blockage_mode=1), "blockage_history: missing"),
        ("coefficients", lambda: orvane.SbcCalibration(cal.calibration_axis, [dataclasses.replace(cal.constituents[0], coefficients=np.zeros(3))]), "constituents[0].coefficients: wrong length (expected 100 values"),
        ("calibration axis", lambda: orvane.sample(dataclasses.replace(cal.constituents[0]) if False else orvane.SbcCalibration(np.arange(5.0), [orvane.SbcConstituent("protein", np.zeros(5))]), r, scans, hw, lim), "calibration.calibration_axis: wrong length (expected 100 values"),
        ("lookback", lambda: orvane.autostop(r, np.zeros((2, n)), -1, lim), "lookback: out of range"),
        ("outlier window", lambda: orvane.series_outliers(np.zeros((6, 2)), None, 3, 0), "window: out of range"),
        ("one constituent", lambda: orvane.series_outliers(np.zeros((6, 1)), None, 3, 3), "percentages: wrong number of columns"),
        ("error counts", lambda: orvane.series_outliers(np.zeros((6, 2)), [0, 0, 0, -1, 0, 0], 3, 3), "error_counts[3]: out of range"),
        ("kernel temperatures", lambda: orvane.kernel_temperature(np.zeros((3, 16)), lim), "kernel_temperatures: wrong number of columns (expected 17"),
        ("diagnostic scans", lambda: orvane.diagnostics(np.zeros(10), np.zeros((3, 10)), 1, 10, 2, 2, [0, 0, 0], 1.0), "scans: wrong number of rows (expected 4"),
        ("lambda", lambda: orvane.Instrument(axis, 4, 97, 0.0), "smoothing_lambda: out of range"),
    ]


def test_bad_input_is_a_value_error_naming_the_field(example):
    records, _ = example
    r, _ = _run_session(dict(records, samples=[]), None)
    for what, call, message in _bad_cases(records, r):
        with pytest.raises(ValueError) as e:
            call()
        assert message in str(e.value), what


def test_gpr_calibration_checks():
    axis = np.arange(10.0)
    x = np.random.default_rng(1).random((5, 10))
    target = orvane.GprTarget("protein", np.zeros(5), [1.0, 1.0])
    model = orvane.GprModel(10, x, "squaredexponential", (target, dataclasses.replace(target, name="moisture")),
                            orvane.GprPreprocessing(1, 10))
    orvane.GprCalibration(axis, (model,))
    cases = [
        (dataclasses.replace(model, kernel="rbf"), "constituent_models[0].kernel: unknown value"),
        (dataclasses.replace(model, targets=(dataclasses.replace(target, alpha=np.zeros(4)),)), "constituent_models[0].targets[0].alpha: wrong length (expected 5 values, one per training vector"),
        (dataclasses.replace(model, targets=(dataclasses.replace(target, kernel_parameters=[0.0, 1.0]),)), "kernel_parameters[0]: not a positive number"),
        (dataclasses.replace(model, kernel="ardsquaredexponential"), "kernel_parameters: wrong length (expected 11 values"),
        (dataclasses.replace(model, preprocessing=orvane.GprPreprocessing(2, 10)), "feature count differs from the preprocessing window"),
        (dataclasses.replace(model, basis_function="linear"), "beta: wrong length (expected 11 values"),
        (dataclasses.replace(model, targets=(target,)), 'no target named "moisture"'),
    ]
    for bad, message in cases:
        with pytest.raises(ValueError) as e:
            orvane.GprCalibration(axis, (bad,))
        assert message in str(e.value), message
