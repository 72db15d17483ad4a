#!/usr/bin/python3
"""Writes tests/cli/corpus/: small valid measurement files and malformed ones.

Run:  /usr/bin/python3 tests/cli/make_corpus.py [--check]

Every malformed file breaks one rule of docs/file-formats.md. expected.tsv
lists, per file, how it is read (its kind) and the one line orvane must
report for it, exit status 2:
  session, sample   orvane analyse FILE
  calibration       orvane analyse base_session.json --calibration FILE
  benchtop          orvane benchtop FILE
  diagnostics       orvane diagnostics FILE
The base_*.json files are valid and must be accepted.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from generated import arguments, emit  # noqa: E402

CORPUS = "tests/cli/corpus/"
N = 8
AXIS = [900.0 + 10.0 * p for p in range(N)]


def row(base, step=1.0):
    return [base + step * p for p in range(N)]


HARDWARE = {"hw_reading_0": 25.0, "hw_reading_1": 5.0, "hw_reading_2": 42.0,
            "hw_reading_3": 12.1, "hw_reading_4": 0.8, "hw_reading_5": 0.8,
            "kernel_temperatures": [21.0] + [18.5] * 16}

DOUBLE_LIMITS = [
    "mahalanobis_limit", "dark_min_limit", "dark_max_limit", "reference_peak_min_limit",
    "reference_peak_max_limit", "reference_scan_spread_limit", "spike_ratio_min",
    "spike_ratio_max", "vendral_peak_min_limit", "vendral_peak_max_limit", "vendral_noise_limit",
    "milligrams_min_limit", "milligrams_max_limit", "running_average_z_limit",
    "hw_reading_0_min", "hw_reading_0_max", "hw_reading_0_drift", "hw_reading_1_min",
    "hw_reading_1_max", "hw_reading_1_drift", "hw_reading_2_min", "hw_reading_2_warning",
    "hw_reading_2_max", "hw_reading_2_drift", "hw_reading_3_min", "hw_reading_3_max",
    "hw_reading_3_drift", "hw_reading_4_5_min", "hw_reading_4_5_max", "kernel_temperature_min",
    "kernel_temperature_max", "kernel_temperature_difference_limit", "blockage_distance_limit",
    "blockage_history_distance_limit", "blockage_similarity_spread_limit",
    "blockage_history_similarity_spread_limit", "blockage_milligrams_limit",
    "accepted_scans_min_percentage", "autostop_stability_limit", "autostop_empty_limit"]

LIMITS = dict({"mahalanobis_screening": 0},
              **{name: "NaN" for name in DOUBLE_LIMITS},
              percentage_limits=[{"min": 0.0, "max": 100.0} for _ in range(4)])

SAMPLE = {"name": "grain", "sample_scan_count": 2,
          "sample_scans": [row(9000.0), row(9100.0)], "sample_hardware": HARDWARE,
          "flow_factor": 0.03}

SESSION = {
    "format": "orvane/session", "format_version": 1,
    "instrument": {"pixel_count": N, "pixel_axis": AXIS, "first_pixel": 2, "last_pixel": 7,
                   "window_pixel_count": 6, "smoothing_lambda": 1.0},
    "calibration": "base_calibration_sbc.json",
    "limits": LIMITS,
    "reference": {"reference_scan_count": 2, "dark_scans": [row(1000.0), row(1001.0)],
                  "reference_scans": [row(40000.0), row(40010.0)],
                  "reference_hardware": HARDWARE},
    "samples": [SAMPLE],
}

SBC = {
    "format": "orvane/calibration", "format_version": 1, "method": "sbc",
    "pixel_count": N, "calibration_axis": AXIS, "constituent_count": 4,
    "sbc_constituents": [
        {"name": name, "coefficients": [10.0] * N, "milligram_slope": "NaN",
         "milligram_intercept": "NaN", "percentage_slope": "NaN",
         "percentage_intercept": "NaN", "bias_slope": "NaN", "bias_intercept": "NaN",
         "moisture_basis": "wet", "fixed_moisture": 0.0}
        for name in ("protein", "moisture", "carbohydrate", "oil")],
}


def model(targets, kernel="squaredexponential", parameters=(2.0, 1.0)):
    return {"input_count": N, "training_count": 2, "feature_count": 2,
            "training_inputs": [[0.1, 0.2], [0.3, 0.4]],
            "basis_function": "constant", "basis_count": 1, "kernel": kernel,
            "target_count": len(targets),
            "targets": [{"name": t, "alpha": [0.5, -0.5], "beta": [12.0],
                         "kernel_parameters": list(parameters), "milligram_slope": 1.0,
                         "milligram_intercept": 0.0, "percentage_slope": 1.0,
                         "percentage_intercept": 0.0} for t in targets],
            "preprocessing": {"standardisation": 1, "projection": 1, "window_start": 2,
                              "window_end": 7, "projection_input_count": 6,
                              "projection_loadings": [[0.1, 0.2]] * 6,
                              "projection_center": [0.0] * 6}}


GPR = {
    "format": "orvane/calibration", "format_version": 1, "method": "gpr",
    "pixel_count": N, "calibration_axis": AXIS, "constituent_count": 4,
    "gpr_calibration": {
        "max_feature_count": 2, "domain": "percentage", "default_oil": 2.0,
        "total_model_count": 1, "total_models": [model(["total"])],
        "constituent_model_count": 1, "constituent_models": [model(["protein", "moisture"])],
        "constituents": [{"name": c, "bias_slope": 1.0, "bias_intercept": 0.0,
                          "moisture_basis": "wet", "fixed_moisture": 0.0}
                         for c in ("protein", "moisture", "carbohydrate", "oil")]},
}

SAMPLE_FILE = dict({"format": "orvane/sample", "format_version": 1,
                    "session": "base_session.json"}, **SAMPLE)

BENCHTOP = {
    "format": "orvane/benchtop", "format_version": 1, "session": "base_session.json",
    "outlier_method": 3, "outlier_window": 3, "autostop_lookback": 2,
    "hectolitre_weight": {"mass": 392.0, "volume": 0.5, "grain": "wheat",
                          "grain_specific": True, "unit": "kg_hl"},
    "measurements": [SAMPLE, SAMPLE],
}

DIAGNOSTICS = {
    "format": "orvane/diagnostics", "format_version": 1,
    "pixel_count": N, "first_pixel": 1, "last_pixel": N, "scans_per_group": 2,
    "group_count": 2, "noise_scale_code": 1280, "noise_average_count": 2,
    "temperature_0_min": 15.0, "temperature_0_max": 35.0, "temperature_1_min": 20.0,
    "temperature_1_max": 55.0, "temperature_2_min": 0.0, "temperature_2_max": 40.0,
    "level_min": 0.9, "level_max": 1.1, "deviation_limit": 100.0, "noise_limit": 100.0,
    "reference_spectrum": row(40000.0), "scans": [row(40000.0)] * 4,
    "temperature_0": 25.0, "temperature_1": 42.0, "temperature_2": 21.0, "level": 1.0,
}

BASES = {"session": SESSION, "sample": SAMPLE_FILE, "calibration": SBC, "gpr": GPR,
         "benchtop": BENCHTOP, "diagnostics": DIAGNOSTICS}


def set_at(document, path, value):
    target = document
    for key in path[:-1]:
        target = target[key]
    if value is DELETE:
        del target[path[-1]]
    else:
        target[path[-1]] = value


DELETE = object()
BASE_TEXT = None  # placeholder: raw text cases give their text directly

NUL = "a\u0000b"

# name, base, kind, changes (path, value) or raw text, expected problem after "FILE: "
CASES = [
    # JSON itself
    ("truncated", "session", "session", "RAW:" + '{\n  "format": "orvane/session",\n  "instrument": {\n',
     "line 4, column 1: not valid JSON (expected string literal, found end of input)"),
    ("trailing_comma", "session", "session", "RAW:" + '{"format": "orvane/session",}\n',
     "line 1, column 29: not valid JSON (expected string literal, found '}')"),
    ("not_an_object", "session", "session", "RAW:[1, 2]\n",
     "(document): wrong type (expected an object, found an array of 2 elements)"),
    ("number_overflow", "session", "session", "RAW:" + '{"format": "orvane/session", "x": 1e400}\n',
     "line 1, column 35: number out of range (expected a finite double or \"Infinity\" or "
     "\"-Infinity\", found 1e400)"),
    ("duplicate_field", "session", "session",
     "RAW:" + '{"format": "orvane/session", "format_version": 1, "format_version": 1}\n',
     "format_version: duplicate field (expected each field once)"),
    ("empty_file", "session", "session", "RAW:",
     "line 1, column 1: not valid JSON (expected '[', '{', or a literal, found end of input)"),
    # The document
    ("format_missing", "session", "session", [(["format"], DELETE)],
     "format: missing (expected a value)"),
    ("format_unknown", "session", "session", [(["format"], "orvane/sesion")],
     "format: unknown format (expected \"orvane/session\" or \"orvane/sample\", "
     "found \"orvane/sesion\")"),
    ("format_wrong_kind", "calibration", "session", [],
     "format: not a file this command reads (expected \"orvane/session\" or \"orvane/sample\", "
     "found \"orvane/calibration\")"),
    ("version_2", "session", "session", [(["format_version"], 2)],
     "format_version: unsupported version (expected 1, found 2)"),
    ("unknown_top_field", "session", "session", [(["instrumnet"], {})],
     "instrumnet: unknown field (did you mean instrument?)"),
    ("bare_nan", "session", "session",
     "RAW:" + '{"format": "orvane/session", "format_version": 1,\n "x": [1.5, NaN]}\n',
     "line 2, column 13: not valid JSON (expected \"NaN\" in quotes, found NaN)"),
    ("bare_infinity", "session", "session",
     "RAW:" + '{"format": "orvane/session", "format_version": 1, "x": -Infinity}\n',
     "line 1, column 56: not valid JSON (expected \"-Infinity\" in quotes, found -Infinity)"),
    # Instrument
    ("pixel_axis_missing", "session", "session", [(["instrument", "pixel_axis"], DELETE)],
     "instrument.pixel_axis: missing (expected a value)"),
    ("pixel_axis_short", "session", "session", [(["instrument", "pixel_axis"], AXIS[:7])],
     "instrument.pixel_axis: wrong length (expected 8 values, one per pixel, found 7)"),
    ("pixel_axis_flat", "session", "session",
     [(["instrument", "pixel_axis"], AXIS[:3] + [920.0] + AXIS[4:])],
     "instrument.pixel_axis[3]: not strictly increasing (expected more than 920, found 920)"),
    ("pixel_axis_nan", "session", "session",
     [(["instrument", "pixel_axis"], AXIS[:3] + ["NaN"] + AXIS[4:])],
     "instrument.pixel_axis[3]: wrong type (expected a finite number, found \"NaN\")"),
    ("pixel_count_huge", "session", "session", [(["instrument", "pixel_count"], 4294967295)],
     "instrument.pixel_count: too large (expected at most 4096, found 4294967295)"),
    ("pixel_count_beyond_u32", "session", "session", [(["instrument", "pixel_count"], 4294967296)],
     "instrument.pixel_count: wrong type (expected an integer from 0 to 4294967295, "
     "found 4294967296)"),
    ("pixel_count_negative", "session", "session", [(["instrument", "pixel_count"], -8)],
     "instrument.pixel_count: wrong type (expected an integer from 0 to 4294967295, found -8)"),
    ("pixel_count_fraction", "session", "session", [(["instrument", "pixel_count"], 8.0)],
     "instrument.pixel_count: wrong type (expected an integer from 0 to 4294967295, found 8.0)"),
    ("first_pixel_1", "session", "session",
     [(["instrument", "first_pixel"], 1), (["instrument", "window_pixel_count"], 7)],
     "instrument.first_pixel: out of range (expected 2 to 7, found 1)"),
    ("last_pixel_n", "session", "session",
     [(["instrument", "last_pixel"], 8), (["instrument", "window_pixel_count"], 7)],
     "instrument.last_pixel: out of range (expected 2 to 7, found 8)"),
    ("last_before_first", "session", "session",
     [(["instrument", "first_pixel"], 5), (["instrument", "last_pixel"], 4)],
     "instrument.last_pixel: out of range (expected 5 to 7, found 4)"),
    ("window_count_wrong", "session", "session", [(["instrument", "window_pixel_count"], 7)],
     "instrument.window_pixel_count: inconsistent with the window (expected 6 = last_pixel - "
     "first_pixel + 1, found 7)"),
    ("lambda_zero", "session", "session", [(["instrument", "smoothing_lambda"], 0)],
     "instrument.smoothing_lambda: out of range (expected a value above 0 and at most 1, "
     "found 0)"),
    ("lambda_text", "session", "session", [(["instrument", "smoothing_lambda"], "1")],
     "instrument.smoothing_lambda: wrong type (expected a finite number, found \"1\")"),
    # Limits
    ("limit_missing", "session", "session", [(["limits", "vendral_noise_limit"], DELETE)],
     "limits.vendral_noise_limit: missing (expected a value)"),
    ("limit_null", "session", "session", [(["limits", "dark_min_limit"], None)],
     "limits.dark_min_limit: wrong type (expected a number or \"NaN\", \"Infinity\", "
     "\"-Infinity\", found null)"),
    ("limit_nan_spelling", "session", "session", [(["limits", "dark_min_limit"], "nan")],
     "limits.dark_min_limit: wrong type (expected a number or \"NaN\", \"Infinity\", "
     "\"-Infinity\", found \"nan\")"),
    ("limit_misspelt", "session", "session", [(["limits", "dark_min_limt"], 1.0)],
     "limits.dark_min_limt: unknown field (did you mean dark_min_limit?)"),
    ("limit_misspelt_optional", "session", "session",
     [(["limits", "hw_reading_1_drift"], DELETE), (["limits", "hw_reading_1_dirft"], 5.0)],
     "limits.hw_reading_1_drift: missing (expected a value; misspelt as hw_reading_1_dirft?)"),
    ("reading_missing", "session", "session",
     [(["reference", "reference_hardware", "hw_reading_1"], DELETE)],
     "reference.reference_hardware.hw_reading_1: missing (expected a value)"),
    ("screening_field_misspelt", "session", "session", [(["limits", "mahalanobis_maen"], [])],
     "limits.mahalanobis_maen: unknown field (did you mean mahalanobis_mean?)"),
    ("percentage_limits_short", "session", "session",
     [(["limits", "percentage_limits"], LIMITS["percentage_limits"][:3])],
     "limits.percentage_limits: wrong length (expected 4 elements, one per constituent of the "
     "calibration, found 3)"),
    ("mahalanobis_mean_short", "session", "session",
     [(["limits", "mahalanobis_screening"], 1), (["limits", "mahalanobis_mean"], [0.5, 0.5]),
      (["limits", "mahalanobis_inverse_covariance"], [[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]])],
     "limits.mahalanobis_mean: wrong length (expected 3 values, one per screened window point, "
     "found 2)"),
    # Reference
    ("dark_scans_rows", "session", "session", [(["reference", "dark_scans"], [row(1000.0)])],
     "reference.dark_scans: wrong number of rows (expected 2, as reference_scan_count says, "
     "found 1)"),
    ("reference_scan_long", "session", "session",
     [(["reference", "reference_scans"], [row(40000.0), row(40010.0) + [1.0]])],
     "reference.reference_scans[1]: wrong length (expected 8 values, one per pixel, found 9)"),
    ("reference_scan_count_huge", "session", "session",
     [(["reference", "reference_scan_count"], 1000000)],
     "reference.reference_scan_count: too large (expected at most 1024, found 1000000)"),
    ("kernel_temperatures_short", "session", "session",
     [(["reference", "reference_hardware", "kernel_temperatures"], [21.0] * 16)],
     "reference.reference_hardware.kernel_temperatures: wrong length (expected 17 values, "
     "a reference reading and 16 kernel readings, found 16)"),
    # Calibration as named by the session
    ("calibration_file_missing", "session", "session", [(["calibration"], "nowhere.json")],
     "calibration: calibration file \"nowhere.json\" cannot be read (No such file or directory)"),
    ("calibration_wrong_type", "session", "session", [(["calibration"], 5)],
     "calibration: wrong type (expected the name of a calibration file or a calibration object, "
     "found 5)"),
    ("calibration_inline_pixels", "session", "session",
     [(["calibration"], dict({k: v for k, v in SBC.items() if not k.startswith("format")},
                             pixel_count=9, calibration_axis=AXIS + [980.0],
                             sbc_constituents=[dict(c, coefficients=[1.0] * 9)
                                               for c in SBC["sbc_constituents"]]))],
     "calibration.pixel_count: differs from the instrument (expected 8, the pixel_count of "
     "calibration_inline_pixels.json, found 9)"),
    # Samples in the session
    ("sample_scan_short", "session", "session",
     [(["samples", 0, "sample_scans"], [row(9000.0), row(9100.0)[:7]])],
     "samples[0].sample_scans[1]: wrong length (expected 8 values, one per pixel, found 7)"),
    ("sample_scan_count_mismatch", "session", "session", [(["samples", 0, "sample_scan_count"], 3)],
     "samples[0].sample_scans: wrong number of rows (expected 3, as sample_scan_count says, "
     "found 2)"),
    ("blockage_without_history", "session", "session", [(["samples", 0, "blockage_mode"], 1)],
     "samples[0].blockage_history: missing (expected the blockage history when blockage_mode "
     "is 1)"),
    ("dft_milligrams_short", "session", "session",
     [(["samples", 0, "dft_milligrams"], {"enabled": 1, "milligrams": [1.0, 2.0, 3.0]})],
     "samples[0].dft_milligrams.milligrams: wrong length (expected 4 values, one per constituent "
     "of the calibration, found 3)"),
    ("flow_factor_text", "session", "session", [(["samples", 0, "flow_factor"], "fast")],
     "samples[0].flow_factor: wrong type (expected a number or \"NaN\", \"Infinity\", "
     "\"-Infinity\", found \"fast\")"),
    ("name_empty", "session", "session", [(["samples", 0, "name"], "")],
     "samples[0].name: empty text (expected at least one character)"),
    ("name_with_nul", "session", "session", [(["samples", 0, "name"], NUL)],
     "samples[0].name: text holds a NUL character (expected none, found \"a\\x00b\")"),
    ("hardware_unknown_reading", "session", "session",
     [(["samples", 0, "sample_hardware", "hw_reading_6"], 1.0)],
     "samples[0].sample_hardware.hw_reading_6: unknown field (did you mean hw_reading_0?)"),
    ("sample_field_misspelt", "session", "session", [(["samples", 0, "flow_facter"], 0.5)],
     "samples[0].flow_facter: unknown field (did you mean flow_factor?)"),
    ("unknown_far_from_any", "session", "session", [(["samples", 0, "operator"], "J. Doe")],
     "samples[0].operator: unknown field"),
    ("partial_session", "session", "partial_session",
     [(["samples"], [SAMPLE, dict(SAMPLE, name="short", sample_scans=[row(9000.0), row(9100.0)[:7]]),
                     SAMPLE])],
     "samples[1].sample_scans[1]: wrong length (expected 8 values, one per pixel, found 7)"),
    # Sample files
    ("sample_session_type", "sample", "sample", [(["session"], 3)],
     "session: wrong type (expected a text, found 3)"),
    ("sample_session_missing", "sample", "sample", [(["session"], "nowhere.json")],
     "session: session file \"nowhere.json\" cannot be read (No such file or directory)"),
    ("sample_session_directory", "sample", "sample", [(["session"], "directory_given.json")],
     "session: session file \"directory_given.json\" is a directory (expected a file)"),
    ("sample_hardware_missing", "sample", "sample", [(["sample_hardware"], DELETE)],
     "sample_hardware: missing (expected a value)"),
    # Linear calibrations
    ("directory_given", "calibration", "calibration", "DIR",
     "(file): is a directory (expected a file)"),
    ("sbc_method", "calibration", "calibration", [(["method"], "SBC")],
     "method: unknown method (expected \"sbc\" or \"gpr\", found \"SBC\")"),
    ("sbc_constituent_count", "calibration", "calibration", [(["constituent_count"], 5)],
     "sbc_constituents: wrong length (expected 5 constituents, as constituent_count says, "
     "found 4)"),
    ("sbc_coefficients_short", "calibration", "calibration",
     [(["sbc_constituents", 2, "coefficients"], [1.0] * 7)],
     "sbc_constituents[2].coefficients: wrong length (expected 8 values, one per "
     "calibration_axis point, found 7)"),
    ("sbc_basis", "calibration", "calibration", [(["sbc_constituents", 0, "moisture_basis"], "Wet")],
     "sbc_constituents[0].moisture_basis: unknown moisture basis (expected \"wet\", \"dry\" or "
     "\"fixed\", found \"Wet\")"),
    ("sbc_axis_decreasing", "calibration", "calibration",
     [(["calibration_axis"], AXIS[:5] + [930.0] + AXIS[6:])],
     "calibration_axis[5]: decreasing (expected at least 940, found 930)"),
    ("sbc_pixel_count", "calibration", "calibration",
     [(["pixel_count"], 9), (["calibration_axis"], AXIS + [980.0]),
      (["sbc_constituents"], [dict(c, coefficients=[1.0] * 9) for c in SBC["sbc_constituents"]])],
     "pixel_count: differs from the instrument (expected 8, the pixel_count of "
     "base_session.json, found 9)"),
    ("sbc_with_gpr", "calibration", "calibration", [(["gpr_calibration"], {})],
     "gpr_calibration: not used with method \"sbc\" (expected no gpr_calibration)"),
    # GPR calibrations
    ("gpr_constituent_count", "gpr", "calibration", [(["constituent_count"], 3)],
     "constituent_count: wrong count for method \"gpr\" (expected 4: protein, moisture, "
     "carbohydrate, oil, found 3)"),
    ("gpr_no_moisture", "gpr", "calibration",
     [(["gpr_calibration", "constituent_models"], [model(["protein", "oil"])])],
     "gpr_calibration.constituent_models[0].targets: no target named \"moisture\" (expected "
     "targets for protein and moisture)"),
    ("gpr_target_name", "gpr", "calibration",
     [(["gpr_calibration", "constituent_models"], [model(["protein", "starch"])])],
     "gpr_calibration.constituent_models[0].targets[1].name: unknown constituent (expected "
     "\"protein\", \"moisture\", \"carbohydrate\" or \"oil\", found \"starch\")"),
    ("gpr_targets_differ", "gpr", "calibration",
     [(["gpr_calibration", "constituent_model_count"], 2),
      (["gpr_calibration", "constituent_models"],
       [model(["protein", "moisture"]), model(["moisture", "protein"])])],
     "gpr_calibration.constituent_models[1].targets[0].name: differs from the first constituent "
     "model (expected \"protein\", found \"moisture\")"),
    ("gpr_kernel", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "kernel"], "SquaredExponential")],
     "gpr_calibration.total_models[0].kernel: unknown kernel (expected \"squaredexponential\", "
     "\"exponential\", \"matern32\", \"matern52\", \"rationalquadratic\", "
     "\"ardsquaredexponential\", \"ardexponential\", \"ardmatern32\", \"ardmatern52\" or "
     "\"ardrationalquadratic\", found \"SquaredExponential\")"),
    ("gpr_kernel_parameters", "gpr", "calibration",
     [(["gpr_calibration", "total_models"], [model(["total"], "rationalquadratic")])],
     "gpr_calibration.total_models[0].targets[0].kernel_parameters: wrong length (expected 3 "
     "values, as kernel \"rationalquadratic\" takes, found 2)"),
    ("gpr_length_scale_zero", "gpr", "calibration",
     [(["gpr_calibration", "total_models"], [model(["total"], "ardmatern52", (1.0, 0.0, 1.0))])],
     "gpr_calibration.total_models[0].targets[0].kernel_parameters[1]: not a positive number "
     "(expected a length scale above 0, found 0)"),
    ("gpr_basis_count", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "basis_function"], "linear")],
     "gpr_calibration.total_models[0].basis_count: wrong count for basis \"linear\" (expected 3, "
     "found 1)"),
    ("gpr_max_features", "gpr", "calibration", [(["gpr_calibration", "max_feature_count"], 1)],
     "gpr_calibration.max_feature_count: too small for total_models[0] (expected at least 2, "
     "found 1)"),
    ("gpr_training_row", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "training_inputs"], [[0.1, 0.2], [0.3]])],
     "gpr_calibration.total_models[0].training_inputs[1]: wrong length (expected 2 values, as "
     "feature_count says, found 1)"),
    ("gpr_alpha", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "targets", 0, "alpha"], [0.5])],
     "gpr_calibration.total_models[0].targets[0].alpha: wrong length (expected 2 values, one per "
     "training vector, found 1)"),
    ("gpr_window_end", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "preprocessing", "window_end"], 9)],
     "gpr_calibration.total_models[0].preprocessing.window_end: out of range (expected 2 to 8, "
     "found 9)"),
    ("gpr_projection_rows", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "preprocessing", "projection_loadings"],
       [[0.1, 0.2]] * 5)],
     "gpr_calibration.total_models[0].preprocessing.projection_loadings: wrong number of rows "
     "(expected 6, as projection_input_count says, found 5)"),
    ("gpr_window_features", "gpr", "calibration",
     [(["gpr_calibration", "total_models", 0, "preprocessing", "projection"], 0)],
     "gpr_calibration.total_models[0].feature_count: differs from the preprocessing window "
     "without projection (expected 6 = window_end - window_start + 1, found 2)"),
    ("gpr_domain", "gpr", "calibration", [(["gpr_calibration", "domain"], "milligrams")],
     "gpr_calibration.domain: unknown domain (expected \"milligram\" or \"percentage\", found "
     "\"milligrams\")"),
    ("gpr_constituent_order", "gpr", "calibration",
     [(["gpr_calibration", "constituents", 1, "name"], "oil")],
     "gpr_calibration.constituents[1].name: wrong constituent (expected \"moisture\", found "
     "\"oil\")"),
    ("gpr_model_count", "gpr", "calibration", [(["gpr_calibration", "total_model_count"], 2)],
     "gpr_calibration.total_models: wrong length (expected 2 models, as total_model_count says, "
     "found 1)"),
    ("gpr_no_constituent_models", "gpr", "calibration",
     [(["gpr_calibration", "constituent_model_count"], 0),
      (["gpr_calibration", "constituent_models"], [])],
     "gpr_calibration.constituent_model_count: too small (expected at least 1, found 0)"),
    # Benchtop runs
    ("benchtop_empty", "benchtop", "benchtop", [(["measurements"], [])],
     "measurements: wrong length (expected 1 to 1024 measurements, found 0)"),
    ("benchtop_unit", "benchtop", "benchtop", [(["hectolitre_weight", "unit"], "kg/hl")],
     "hectolitre_weight.unit: unknown unit (expected \"kg_hl\", \"lb_bu_usa\" or "
     "\"lb_bu_imperial\", found \"kg/hl\")"),
    ("benchtop_window", "benchtop", "benchtop", [(["outlier_window"], 3.5)],
     "outlier_window: wrong type (expected an integer from -2147483648 to 2147483647, found 3.5)"),
    ("benchtop_session_missing", "benchtop", "benchtop", [(["session"], "nowhere.json")],
     "session: session file \"nowhere.json\" cannot be read (No such file or directory)"),
    ("benchtop_measurement", "benchtop", "benchtop",
     [(["measurements", 1, "sample_scans"], [row(9000.0)])],
     "measurements[1].sample_scans: wrong number of rows (expected 2, as sample_scan_count says, "
     "found 1)"),
    # Diagnostics
    ("diagnostics_no_groups", "diagnostics", "diagnostics", [(["group_count"], 0)],
     "group_count: too small (expected at least 1, found 0)"),
    ("diagnostics_scans", "diagnostics", "diagnostics", [(["scans"], [row(40000.0)] * 3)],
     "scans: wrong number of rows (expected 4, group_count x scans_per_group, found 3)"),
    ("diagnostics_pixels", "diagnostics", "diagnostics", [(["pixel_count"], 2)],
     "pixel_count: too small (expected at least 3, found 2)"),
    ("diagnostics_huge", "diagnostics", "diagnostics",
     [(["scans_per_group"], 1024), (["group_count"], 256)],
     "group_count: too many scans with scans_per_group 1024 (expected at most 4096 scans, "
     "found 262144)"),
    ("diagnostics_window", "diagnostics", "diagnostics", [(["last_pixel"], 9)],
     "last_pixel: out of range (expected 1 to 8, found 9)"),
]


def to_text(document):
    return json.dumps(document, indent=1, ensure_ascii=True) + "\n"


def main():
    arguments(__doc__)
    emit(CORPUS + "base_session.json", to_text(SESSION))
    emit(CORPUS + "base_sample.json", to_text(SAMPLE_FILE))
    emit(CORPUS + "base_calibration_sbc.json", to_text(SBC))
    emit(CORPUS + "base_calibration_gpr.json", to_text(GPR))
    emit(CORPUS + "base_benchtop.json", to_text(BENCHTOP))
    emit(CORPUS + "base_diagnostics.json", to_text(DIAGNOSTICS))
    lines = []
    names = set()
    for name, base, kind, changes, expected in CASES:
        assert name not in names, name
        names.add(name)
        file = name + ".json"
        if changes == "DIR":
            file, text = file + "/README", "A directory where a file is expected.\n"
        elif isinstance(changes, str):
            text = changes[len("RAW:"):]
        else:
            # Through text, so that objects the bases share are copied apart.
            document = json.loads(json.dumps(BASES[base]))
            for path, value in changes:
                set_at(document, path, value)
            text = to_text(document)
        emit(CORPUS + file, text)
        file = name + ".json"
        lines.append(f"{file}\t{kind}\t{file}: {expected}")
    emit(CORPUS + "expected.tsv", "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
