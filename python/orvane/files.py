"""Calibrations and limits of the project's files as numpy records.

The host's reader checks the file first (liborvane_host, the checks of
`orvane analyse`); only an accepted file is mapped here, field by field,
onto the records of orvane.core, so the rules of the formats live in one
place. A file the host refuses raises OrvaneFileError with its message.
"""
import json
import math
import os

import numpy as np

from ._library import host as _host
from .core import (GprCalibration, GprConstituent, GprModel, GprPreprocessing, GprTarget,
                   Hardware, Instrument, Limits, SbcCalibration, SbcConstituent, LIMIT_NAMES)
from .host import Analysis, OrvaneFileError

_SPECIAL = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


def _number(v):
    return _SPECIAL[v] if isinstance(v, str) else float(v)


def _numbers(v):
    return np.array([_number(x) for x in v], dtype=np.float64)


def _rows(v, columns):
    if not v:
        return np.zeros((0, columns))
    return np.array([[_number(x) for x in row] for row in v], dtype=np.float64)


def _read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_file(kind, path):
    """None when the host accepts the file, read as `kind` says ("session",
    "sample", "calibration", "benchtop", "diagnostics"), else its one-line message."""
    ffi, lib = _host()
    message = ffi.new("char[4096]")
    if lib.orvane_host_check_file(kind.encode(), os.fspath(path).encode(), message, 4096) == 0:
        return None
    return ffi.string(message).decode("utf-8", "replace")


def check_calibration(path):
    """None when the host accepts the calibration file, else its one-line message."""
    return check_file("calibration", path)


def _sbc(doc):
    axis = _numbers(doc["calibration_axis"])
    constituents = []
    for c in doc["sbc_constituents"]:
        constituents.append(SbcConstituent(
            c["name"], _numbers(c["coefficients"]),
            **{k: _number(c[k]) for k in ("milligram_slope", "milligram_intercept",
                                          "percentage_slope", "percentage_intercept",
                                          "bias_slope", "bias_intercept", "fixed_moisture")},
            moisture_basis=c["moisture_basis"]))
    return SbcCalibration(axis, tuple(constituents))


def _gpr_model(m):
    f = m["feature_count"]
    p = m["preprocessing"]
    projection = p.get("projection", 0)
    prep = GprPreprocessing(
        p["window_start"], p["window_end"],
        **{k: p.get(k, 0) for k in ("derivative_order", "derivative", "min_max_scaling",
                                    "projection", "standardisation", "baseline_removal",
                                    "unit_length")},
        projection_loadings=_rows(p["projection_loadings"], f) if projection == 1 else None,
        projection_center=_numbers(p["projection_center"]) if projection == 1 else None)
    targets = tuple(GprTarget(
        t["name"], _numbers(t["alpha"]), _numbers(t["kernel_parameters"]), _numbers(t["beta"]),
        *(_number(t[k]) for k in ("milligram_slope", "milligram_intercept",
                                  "percentage_slope", "percentage_intercept")))
        for t in m["targets"])
    return GprModel(m["input_count"], _rows(m["training_inputs"], f), m["kernel"], targets, prep,
                    m["basis_function"])


def _gpr(doc):
    g = doc["gpr_calibration"]
    return GprCalibration(
        _numbers(doc["calibration_axis"]),
        tuple(_gpr_model(m) for m in g["constituent_models"]),
        tuple(_gpr_model(m) for m in g["total_models"]), g["domain"], _number(g["default_oil"]),
        tuple(GprConstituent(_number(c["bias_slope"]), _number(c["bias_intercept"]),
                             c["moisture_basis"], _number(c["fixed_moisture"]))
              for c in g["constituents"]),
        max_feature_count=g["max_feature_count"])


def calibration_from_document(doc):
    return _sbc(doc) if doc["method"] == "sbc" else _gpr(doc)


def load_calibration(path):
    """An SbcCalibration or GprCalibration from a calibration file the host accepts."""
    problem = check_calibration(path)
    if problem is not None:
        raise OrvaneFileError([problem], [(os.fspath(path), problem)])
    return calibration_from_document(_read(path))


def hardware_from_document(h):
    return Hardware(_numbers([h["hw_reading_%d" % i] for i in range(6)]),
                    _numbers(h["kernel_temperatures"]))


def limits_from_document(limits):
    screening = limits.get("mahalanobis_screening", 0) == 1
    pl = limits.get("percentage_limits")
    return Limits(
        percentage_limits=None if pl is None else _rows([[p["min"], p["max"]] for p in pl], 2),
        mahalanobis_mean=_numbers(limits["mahalanobis_mean"]) if screening else None,
        mahalanobis_inverse_covariance=_rows(limits["mahalanobis_inverse_covariance"],
                                             len(limits["mahalanobis_mean"])) if screening else None,
        **{k: _number(limits[k]) for k in LIMIT_NAMES if k in limits})


def load_session(path, calibration=None):
    """A session file the host accepts as numpy records: a dict with
    instrument, limits, calibration, reference (dark_scans, reference_scans,
    hardware) and samples (name, scans, hardware, flow_factor, ...)."""
    analysis = Analysis([path], calibration)
    if analysis.rejected or not analysis.sessions:
        raise OrvaneFileError([line for line in analysis.errors.splitlines() if line],
                              analysis.rejected)
    doc = _read(path)
    inst = doc["instrument"]
    if calibration is not None:
        cal = load_calibration(calibration)
    elif isinstance(doc["calibration"], str):
        cal = load_calibration(os.path.join(os.path.dirname(os.fspath(path)), doc["calibration"])
                               if not os.path.isabs(doc["calibration"]) else doc["calibration"])
    else:
        cal = calibration_from_document(doc["calibration"])
    ref = doc["reference"]
    n = inst["pixel_count"]
    samples = []
    for s in doc.get("samples", []):
        samples.append(dict(
            name=s["name"], sample_scans=_rows(s["sample_scans"], n),
            hardware=hardware_from_document(s["sample_hardware"]),
            flow_factor=_number(s["flow_factor"]) if "flow_factor" in s else None,
            scan_results=bool(s.get("scan_results_enabled", False)),
            blockage_mode=s.get("blockage_mode", 0),
            blockage_history=None if "blockage_history" not in s else (
                _numbers(s["blockage_history"]["current_spectrum"]),
                _rows(s["blockage_history"]["stored_spectra"], n)),
            dft_milligrams=None if not s.get("dft_milligrams", {}).get("enabled") else
            _numbers(s["dft_milligrams"]["milligrams"])))
    return dict(
        instrument=Instrument(_numbers(inst["pixel_axis"]), inst["first_pixel"], inst["last_pixel"],
                              _number(inst.get("smoothing_lambda", 1.0))),
        limits=limits_from_document(doc["limits"]), calibration=cal,
        reference=dict(dark_scans=_rows(ref["dark_scans"], n),
                       reference_scans=_rows(ref["reference_scans"], n),
                       hardware=hardware_from_document(ref["reference_hardware"])),
        samples=samples)
