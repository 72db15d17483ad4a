"""Calibration work: composition files, validation and fitting.

- ``read_composition(path)``: the reference values of a composition file.
- ``validate(sessions, composition, calibration=None)``: prediction errors
  (orvane.calibration.validation).
- ``fit(training, composition, method="sbc"|"gpr", ...)``: a calibration
  fitted on spectra the library computes from the recorded scans
  (orvane.calibration.fitting; scikit-learn is imported when fitting).
"""
from .composition import Composition, CompositionSample, read_composition  # noqa: F401
from .validation import Validation, Statistics, validate, validate_analysis  # noqa: F401
from .fitting import Fit, FitError, TrainingSet, fit, training_set  # noqa: F401
