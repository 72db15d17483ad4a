"""orvane: the grain analyser's calculation core from Python.

- ``orvane.evaluate(paths, calibration=None, jobs=N)``: measurement files
  evaluated by the host's own reader and the library, as a pandas DataFrame.
- ``orvane.analyse(...)``: the same as an Analysis (sessions, spectra, the
  program's rendered JSON, table or CSV).
- The numpy API (``orvane.reference``, ``orvane.sample``, ...) over the
  library's records, and ``orvane.toolkit`` for its numeric functions.
- ``orvane.validate(sessions, composition)`` and ``orvane.fit(training,
  composition, method=...)``: calibrations checked and fitted
  (orvane.calibration).
- ``orvane.commands.run(command, arguments)``: a command of the orvane
  program (analyse, reference, benchtop, diagnostics, codes, version) with
  its status, messages and rendered results.
- ``python3 -m orvane analyse|reference|benchtop|diagnostics|codes|version``
  (the program's commands, byte for byte) and ``report|validate|fit|batch``.
"""
from ._library import LibraryNotFound, library_candidates, host_candidates  # noqa: F401
from .core import (  # noqa: F401
    Code, Instrument, Hardware, Limits, SbcConstituent, SbcCalibration, GprTarget,
    GprPreprocessing, GprModel, GprConstituent, GprCalibration, ReferenceResult, SampleResult,
    BenchtopStatistics, KernelTemperature, HectolitreWeight, DiagnosticsResult, LIMIT_NAMES,
    reference, sample, hardware_test, running_average, series_outliers, benchtop_statistics,
    autostop, kernel_temperature, hectolitre_weight, combine_analyses, gpr_total_milligrams,
    diagnostics, vendral, to_calibration_axis, code_meaning, code_bit, all_codes, version)
from .host import Analysis, Measurement, Session, OrvaneFileError, analyse, evaluate  # noqa: F401
from . import commands, toolkit  # noqa: F401
from .calibration import fit, read_composition, validate  # noqa: F401

__version__ = "2.2.0"
