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


def _json_number(v):
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    return v


def _json_numbers(a):
    return [_json_number(v) for v in np.asarray(a, dtype=np.float64).ravel()]


def _json_rows(a):
    return [_json_numbers(row) for row in np.asarray(a, dtype=np.float64)]


def _gpr_model_document(m):
    t, f = m.training_inputs.shape
    p = m.preprocessing
    prep = {k: getattr(p, k) for k in ("window_start", "window_end", "derivative_order",
                                       "derivative", "min_max_scaling", "standardisation",
                                       "baseline_removal", "unit_length", "projection")}
    if p.projection == 1:
        prep.update(projection_input_count=int(p.projection_loadings.shape[0]),
                    projection_center=_json_numbers(p.projection_center),
                    projection_loadings=_json_rows(p.projection_loadings))
    return {
        "input_count": m.input_count, "training_count": t, "feature_count": f,
        "training_inputs": _json_rows(m.training_inputs), "basis_function": m.basis_function,
        "basis_count": int(m.targets[0].beta.shape[0]), "kernel": m.kernel,
        "target_count": len(m.targets),
        "targets": [{"name": tg.name, "alpha": _json_numbers(tg.alpha),
                     "beta": _json_numbers(tg.beta),
                     "kernel_parameters": _json_numbers(tg.kernel_parameters),
                     **{k: _json_number(getattr(tg, k)) for k in (
                         "milligram_slope", "milligram_intercept", "percentage_slope",
                         "percentage_intercept")}} for tg in m.targets],
        "preprocessing": prep}


def calibration_to_document(calibration, description=""):
    """A calibration file's document (docs/file-formats.md) for an
    SbcCalibration or GprCalibration; json.dump it to write the file."""
    axis = calibration.calibration_axis
    doc = {"format": "orvane/calibration", "format_version": 1}
    if description:
        doc["description"] = description
    doc.update(method=calibration.method, pixel_count=int(axis.shape[0]),
               calibration_axis=_json_numbers(axis))
    if calibration.method == "sbc":
        doc["constituent_count"] = len(calibration.constituents)
        doc["sbc_constituents"] = [dict(
            name=c.name, coefficients=_json_numbers(c.coefficients),
            **{k: _json_number(getattr(c, k)) for k in (
                "milligram_slope", "milligram_intercept", "percentage_slope",
                "percentage_intercept", "bias_slope", "bias_intercept")},
            moisture_basis=c.moisture_basis, fixed_moisture=_json_number(c.fixed_moisture))
            for c in calibration.constituents]
        return doc
    features = max(m.training_inputs.shape[1]
                   for m in calibration.constituent_models + calibration.total_models)
    doc["constituent_count"] = 4
    doc["gpr_calibration"] = {
        "max_feature_count": calibration.max_feature_count or features,
        "domain": calibration.domain, "default_oil": _json_number(calibration.default_oil),
        "total_model_count": len(calibration.total_models),
        "total_models": [_gpr_model_document(m) for m in calibration.total_models],
        "constituent_model_count": len(calibration.constituent_models),
        "constituent_models": [_gpr_model_document(m) for m in calibration.constituent_models],
        "constituents": [{"name": name, "bias_slope": _json_number(c.bias_slope),
                          "bias_intercept": _json_number(c.bias_intercept),
                          "moisture_basis": c.moisture_basis,
                          "fixed_moisture": _json_number(c.fixed_moisture)}
                         for name, c in zip(("protein", "moisture", "carbohydrate", "oil"),
                                            calibration.constituents)]}
    return doc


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
