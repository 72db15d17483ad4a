"""Calibration work: composition files, validation and fitting.

- ``read_composition(path)``: the reference values of a composition file.
- ``validate(sessions, composition, calibration=None)``: prediction errors.
- ``fit(training, composition, method="sbc"|"gpr", ...)``: a calibration
  fitted on spectra the library computes from the recorded scans.
"""
from .composition import Composition, CompositionSample, read_composition  # noqa: F401
from .validate import Validation, Statistics, validate, validate_analysis  # noqa: F401


def fit(*args, **kwargs):
    from .fit import fit as _fit
    return _fit(*args, **kwargs)
