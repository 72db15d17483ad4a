"""The library's entries over numpy arrays.

Records are built from numpy arrays and plain values; every size and
contract the library relies on but does not check is checked first (a
ValueError naming the field), every buffer is kept alive for the call, and
the results come back as frozen dataclasses of numpy arrays and values, with
the quality codes as (code, meaning) pairs. Calls release the GIL: a thread
pool runs them in parallel.
"""
from collections import namedtuple
from dataclasses import dataclass, field, replace
import math

import numpy as np

from . import _checks as ck
from ._library import core as _core, host as _host
from ._stack import call as _call

NAN = float("nan")

# Sizes accepted here, as the command-line host bounds them: the library's
# scratch memory lives on the calling thread's stack and grows with them.
MAX_PIXELS = 4096
MAX_SCANS = 1024
MAX_CONSTITUENTS = 64
MAX_STORED_SPECTRA = 256
MAX_MODELS = 64
MAX_TRAINING_VECTORS = 20000
MAX_FEATURES = 4096
MAX_TARGETS = 16
MAX_MEASUREMENTS = 1024

KERNEL_TEMPERATURE_COUNT = 17
GPR_CONSTITUENTS = ("protein", "moisture", "carbohydrate", "oil")
MOISTURE_BASES = ("wet", "dry", "fixed")
# Kernel name: (one length scale per feature, takes alpha).
KERNELS = {
    "squaredexponential": (False, False), "exponential": (False, False),
    "matern32": (False, False), "matern52": (False, False),
    "rationalquadratic": (False, True), "ardsquaredexponential": (True, False),
    "ardexponential": (True, False), "ardmatern32": (True, False),
    "ardmatern52": (True, False), "ardrationalquadratic": (True, True),
}
BASIS_FUNCTIONS = ("none", "constant", "linear", "purequadratic")

# The double limits of check_limits (percentage limits apart).
LIMIT_NAMES = (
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
    "accepted_scans_min_percentage", "autostop_stability_limit", "autostop_empty_limit")

Code = namedtuple("Code", "code meaning")


def code_meaning(code):
    """The one-line meaning of a quality code (the host's table)."""
    ffi, lib = _host()
    return ffi.string(lib.orvane_host_code_meaning(ck.count("code", code))).decode()


def code_bit(code):
    """The flag bit of a code, or -1 when it has none."""
    return int(_host()[1].orvane_host_code_bit(ck.count("code", code)))


def all_codes():
    """Every code of the catalogue, in its order, as (code, meaning) pairs."""
    lib = _host()[1]
    return tuple(Code(c, code_meaning(c))
                 for c in (int(lib.orvane_host_code_at(i)) for i in range(lib.orvane_host_code_count())))


def codes_of(values):
    return tuple(Code(int(c), code_meaning(int(c))) for c in values)


def version():
    ffi, lib = _core()
    text = ffi.new("char[32]")
    lib.get_version(text)
    return ffi.string(text).decode()


# ---- Keeping buffers alive ---------------------------------------------------

class _Arena:
    """Owns every buffer a record points into until the call is over."""

    def __init__(self):
        self.ffi, self.lib = _core()
        self.keep = []

    def _hold(self, obj):
        self.keep.append(obj)
        return obj

    def d(self, value):
        return self._hold(self.ffi.new("double *", value))

    def u(self, value):
        return self._hold(self.ffi.new("uint32_t *", value))

    def i(self, value):
        return self._hold(self.ffi.new("int32_t *", value))

    def text(self, value):
        return self._hold(self.ffi.new("char[]", value.encode()))

    def doubles(self, array):
        """A double pointer over a float64 C-contiguous array (not copied)."""
        self.keep.append(array)
        if array.size == 0:
            return self._hold(self.ffi.new("double[1]"))
        return self._hold(self.ffi.from_buffer("double[]", array, require_writable=False))

    def out_doubles(self, array):
        self.keep.append(array)
        if array.size == 0:
            return self._hold(self.ffi.new("double[1]"))
        return self._hold(self.ffi.from_buffer("double[]", array, require_writable=True))

    def new(self, ctype, init=None):
        return self._hold(self.ffi.new(ctype, init))


# ---- Input records -------------------------------------------------------------

@dataclass(frozen=True)
class Instrument:
    """The pixel axis and the window the checks use (pixels counted from 1)."""
    pixel_axis: np.ndarray
    first_pixel: int
    last_pixel: int
    smoothing_lambda: float = 1.0

    def __post_init__(self):
        axis = ck.vector("pixel_axis", self.pixel_axis, finite=True)
        n = axis.shape[0]
        if not 3 <= n <= MAX_PIXELS:
            ck.fail("pixel_axis", "wrong length (expected 3 to %d values, found %d)" % (MAX_PIXELS, n))
        bad = np.flatnonzero(np.diff(axis) <= 0)
        if bad.size:
            i = int(bad[0]) + 1
            ck.fail("pixel_axis[%d]" % i, "not strictly increasing (expected more than %r, found %r)"
                    % (float(axis[i - 1]), float(axis[i])))
        first = ck.count("first_pixel", self.first_pixel, 2, n - 1)
        last = ck.count("last_pixel", self.last_pixel, first, n - 1)
        lam = ck.real("smoothing_lambda", self.smoothing_lambda)
        if not 0.0 < lam <= 1.0:
            ck.fail("smoothing_lambda", "out of range (expected above 0 and at most 1, found %r)" % lam)
        axis.setflags(write=False)
        object.__setattr__(self, "pixel_axis", axis)
        object.__setattr__(self, "first_pixel", first)
        object.__setattr__(self, "last_pixel", last)
        object.__setattr__(self, "smoothing_lambda", lam)

    @property
    def pixel_count(self):
        return self.pixel_axis.shape[0]

    @property
    def window_pixel_count(self):
        return self.last_pixel - self.first_pixel + 1


@dataclass(frozen=True)
class Hardware:
    """Hardware readings 0..5 and the 17 kernel temperatures ([0] the reference)."""
    readings: np.ndarray
    kernel_temperatures: np.ndarray = None

    def __post_init__(self):
        r = ck.vector("readings", self.readings, 6, "hw_reading_0 to hw_reading_5")
        k = self.kernel_temperatures
        k = np.full(KERNEL_TEMPERATURE_COUNT, NAN) if k is None else ck.vector(
            "kernel_temperatures", k, KERNEL_TEMPERATURE_COUNT,
            "a reference reading and 16 kernel readings")
        r.setflags(write=False)
        k.setflags(write=False)
        object.__setattr__(self, "readings", r)
        object.__setattr__(self, "kernel_temperatures", k)

    def _record(self, arena):
        rec = arena.new("hardware_input *")
        ptr = arena.doubles(self.readings)
        for i in range(6):
            setattr(rec, "hw_reading_%d" % i, ptr + i)
        rec.kernel_temperatures = arena.doubles(self.kernel_temperatures)
        return rec


class Limits:
    """The limits of every check: the 40 named doubles (NaN, the default,
    switches a test off), one (min, max) per constituent, and the optional
    Mahalanobis screening of scan shapes."""

    def __init__(self, percentage_limits=None, mahalanobis_mean=None,
                 mahalanobis_inverse_covariance=None, **values):
        for name in values:
            if name not in LIMIT_NAMES:
                ck.fail(name, "unknown limit (expected one of the check_limits names)")
        self.values = {name: ck.real(name, values.get(name, NAN)) for name in LIMIT_NAMES}
        self.percentage_limits = None if percentage_limits is None else ck.matrix(
            "percentage_limits", percentage_limits, columns=2, columns_why="min and max")
        if (mahalanobis_mean is None) != (mahalanobis_inverse_covariance is None):
            ck.fail("mahalanobis_mean", "given without mahalanobis_inverse_covariance, or the other way")
        self.mahalanobis_mean = None
        if mahalanobis_mean is not None:
            self.mahalanobis_mean = ck.vector("mahalanobis_mean", mahalanobis_mean)
            h1 = self.mahalanobis_mean.shape[0]
            self.mahalanobis_inverse_covariance = ck.matrix(
                "mahalanobis_inverse_covariance", mahalanobis_inverse_covariance, h1, h1,
                "one per mean value", "one per mean value")

    def replace(self, **values):
        merged = dict(self.values)
        merged.update(values)
        return Limits(self.percentage_limits, self.mahalanobis_mean,
                      getattr(self, "mahalanobis_inverse_covariance", None), **merged)

    def _record(self, arena, constituent_count, instrument=None):
        rec = arena.new("check_limits *")
        for name in LIMIT_NAMES:
            setattr(rec, name, arena.d(self.values[name]))
        # constituent_count None: the call reads no percentage limit.
        pl = self.percentage_limits
        c = constituent_count if constituent_count is not None else (0 if pl is None else pl.shape[0])
        if pl is None:
            pl = np.tile([NAN, NAN], (c, 1))
        elif pl.shape[0] != c:
            ck.fail("percentage_limits", "wrong length (expected %d rows, one per constituent of "
                    "the calibration, found %d)" % (c, pl.shape[0]))
        pl = np.ascontiguousarray(pl, dtype=np.float64)
        ptr = arena.doubles(pl)
        limits = arena.new("percentage_limit[]", max(c, 1))
        for i in range(c):
            limits[i].min = ptr + 2 * i
            limits[i].max = ptr + 2 * i + 1
        rec.percentage_limits = limits
        if self.mahalanobis_mean is not None:
            if instrument is not None:
                points = (instrument.window_pixel_count - 1) // 2 + 1
                if self.mahalanobis_mean.shape[0] != points:
                    ck.fail("mahalanobis_mean", "wrong length (expected %d values, one per "
                            "screened point of the window, found %d)"
                            % (points, self.mahalanobis_mean.shape[0]))
            rec.mahalanobis_screening = arena.u(1)
            rec.mahalanobis_mean = arena.doubles(self.mahalanobis_mean)
            rec.mahalanobis_inverse_covariance = arena.doubles(self.mahalanobis_inverse_covariance)
        else:
            rec.mahalanobis_screening = arena.u(0)
            rec.mahalanobis_mean = arena.doubles(np.zeros(1))
            rec.mahalanobis_inverse_covariance = arena.doubles(np.zeros(1))
        return rec


# ---- Calibrations --------------------------------------------------------------

@dataclass(frozen=True)
class SbcConstituent:
    """One constituent of a linear model; NaN switches a slope or intercept off."""
    name: str
    coefficients: np.ndarray
    milligram_slope: float = NAN
    milligram_intercept: float = NAN
    percentage_slope: float = NAN
    percentage_intercept: float = NAN
    bias_slope: float = NAN
    bias_intercept: float = NAN
    moisture_basis: str = "wet"
    fixed_moisture: float = NAN


@dataclass(frozen=True)
class SbcCalibration:
    """A linear ("sbc") calibration: the calibration axis and its constituents."""
    calibration_axis: np.ndarray
    constituents: tuple
    method = "sbc"

    def __post_init__(self):
        axis = ck.vector("calibration_axis", self.calibration_axis, finite=True)
        bad = np.flatnonzero(np.diff(axis) < 0)
        if bad.size:
            i = int(bad[0]) + 1
            ck.fail("calibration_axis[%d]" % i, "decreasing (expected at least %r, found %r)"
                    % (float(axis[i - 1]), float(axis[i])))
        constituents = tuple(self.constituents)
        if not 1 <= len(constituents) <= MAX_CONSTITUENTS:
            ck.fail("constituents", "wrong length (expected 1 to %d, found %d)"
                    % (MAX_CONSTITUENTS, len(constituents)))
        checked = []
        for i, c in enumerate(constituents):
            where = "constituents[%d]" % i
            if not isinstance(c, SbcConstituent):
                ck.fail(where, "wrong type (expected an SbcConstituent, found %s)" % type(c).__name__)
            coefficients = ck.vector(where + ".coefficients", c.coefficients, axis.shape[0],
                                     "one per calibration_axis point")
            coefficients.setflags(write=False)
            ck.text(where + ".name", c.name)
            ck.text(where + ".moisture_basis", c.moisture_basis)
            numbers = {k: ck.real(where + "." + k, getattr(c, k)) for k in (
                "milligram_slope", "milligram_intercept", "percentage_slope",
                "percentage_intercept", "bias_slope", "bias_intercept", "fixed_moisture")}
            checked.append(replace(c, coefficients=coefficients, **numbers))
        axis.setflags(write=False)
        object.__setattr__(self, "calibration_axis", axis)
        object.__setattr__(self, "constituents", tuple(checked))

    @property
    def names(self):
        return tuple(c.name for c in self.constituents)

    @property
    def constituent_count(self):
        return len(self.constituents)

    def _records(self, arena):
        c = len(self.constituents)
        recs = arena.new("sbc_constituent[]", c)
        bias = []
        for i, k in enumerate(self.constituents):
            r = recs[i]
            r.name = arena.text(k.name)
            r.coefficients = arena.doubles(k.coefficients)
            r.milligram_slope = arena.d(k.milligram_slope)
            r.milligram_intercept = arena.d(k.milligram_intercept)
            r.percentage_slope = arena.d(k.percentage_slope)
            r.percentage_intercept = arena.d(k.percentage_intercept)
            slope, intercept = arena.d(k.bias_slope), arena.d(k.bias_intercept)
            r.bias_slope, r.bias_intercept = slope, intercept
            bias.append((slope, intercept))
            r.moisture_basis = arena.text(k.moisture_basis)
            r.fixed_moisture = arena.d(k.fixed_moisture)
        return recs, bias


@dataclass(frozen=True)
class GprTarget:
    name: str
    alpha: np.ndarray                 # one weight per training vector
    kernel_parameters: np.ndarray     # length scales (one, or one per feature), [alpha], sigma
    beta: np.ndarray = None           # basis_count coefficients
    milligram_slope: float = 1.0
    milligram_intercept: float = 0.0
    percentage_slope: float = 1.0
    percentage_intercept: float = 0.0


@dataclass(frozen=True)
class GprPreprocessing:
    """How a spectrum becomes a feature vector; window counted from 1."""
    window_start: int
    window_end: int
    derivative_order: int = 0
    derivative: int = 0
    min_max_scaling: int = 0
    projection: int = 0
    standardisation: int = 0
    baseline_removal: int = 0
    unit_length: int = 0
    projection_loadings: np.ndarray = None   # projection_input_count x feature_count
    projection_center: np.ndarray = None     # projection_input_count


@dataclass(frozen=True)
class GprModel:
    input_count: int
    training_inputs: np.ndarray       # training_count x feature_count
    kernel: str
    targets: tuple
    preprocessing: GprPreprocessing
    basis_function: str = "none"


@dataclass(frozen=True)
class GprConstituent:
    bias_slope: float = NAN
    bias_intercept: float = NAN
    moisture_basis: str = "wet"
    fixed_moisture: float = NAN


@dataclass(frozen=True)
class GprCalibration:
    """A Gaussian-process calibration; results are protein, moisture,
    carbohydrate and oil."""
    calibration_axis: np.ndarray
    constituent_models: tuple
    total_models: tuple = ()
    domain: str = "percentage"
    default_oil: float = 0.0
    constituents: tuple = None   # four GprConstituent
    max_feature_count: int = None  # room for a preprocessed spectrum (default: the largest model)
    method = "gpr"
    names = GPR_CONSTITUENTS
    constituent_count = 4

    def __post_init__(self):
        axis = ck.vector("calibration_axis", self.calibration_axis, finite=True)
        n = axis.shape[0]
        ck.text("domain", self.domain)
        ck.real("default_oil", self.default_oil)
        models = {}
        for key, low in (("total_models", 0), ("constituent_models", 1)):
            group = tuple(getattr(self, key))
            if not low <= len(group) <= MAX_MODELS:
                ck.fail(key, "wrong length (expected %d to %d models, found %d)" % (low, MAX_MODELS, len(group)))
            models[key] = tuple(self._check_model("%s[%d]" % (key, i), m, n) for i, m in enumerate(group))
            for i, m in enumerate(models[key]):
                if m.input_count != models[key][0].input_count:
                    ck.fail("%s[%d].input_count" % (key, i), "differs from the first model "
                            "(expected %d, found %d)" % (models[key][0].input_count, m.input_count))
        first = models["constituent_models"][0]
        for i, m in enumerate(models["constituent_models"]):
            names = [t.name for t in m.targets]
            for t, name in enumerate(names):
                ck.text("constituent_models[%d].targets[%d].name" % (i, t), name, GPR_CONSTITUENTS)
            if names != [t.name for t in first.targets]:
                ck.fail("constituent_models[%d].targets" % i, "differ from the first constituent model "
                        "(expected %s, found %s)" % ([t.name for t in first.targets], names))
        for needed in ("protein", "moisture"):
            if needed not in [t.name for t in first.targets]:
                ck.fail("constituent_models[0].targets", 'no target named "%s" (expected targets '
                        "for protein and moisture)" % needed)
        constituents = self.constituents
        constituents = tuple(GprConstituent() for _ in range(4)) if constituents is None else tuple(constituents)
        if len(constituents) != 4:
            ck.fail("constituents", "wrong length (expected 4: protein, moisture, carbohydrate, oil, "
                    "found %d)" % len(constituents))
        for i, c in enumerate(constituents):
            ck.text("constituents[%d].moisture_basis" % i, c.moisture_basis, MOISTURE_BASES)
        axis.setflags(write=False)
        object.__setattr__(self, "calibration_axis", axis)
        object.__setattr__(self, "total_models", models["total_models"])
        object.__setattr__(self, "constituent_models", models["constituent_models"])
        object.__setattr__(self, "constituents", constituents)

    @staticmethod
    def _check_model(where, m, n):
        if not isinstance(m, GprModel):
            ck.fail(where, "wrong type (expected a GprModel, found %s)" % type(m).__name__)
        input_count = ck.count(where + ".input_count", m.input_count, 1, n)
        x = ck.matrix(where + ".training_inputs", m.training_inputs)
        t, f = x.shape
        if not 1 <= f <= MAX_FEATURES:
            ck.fail(where + ".training_inputs", "wrong number of columns (expected 1 to %d features, "
                    "found %d)" % (MAX_FEATURES, f))
        if t > MAX_TRAINING_VECTORS:
            ck.fail(where + ".training_inputs", "too many rows (expected at most %d, found %d)"
                    % (MAX_TRAINING_VECTORS, t))
        ck.text(where + ".kernel", m.kernel, tuple(KERNELS))
        ck.text(where + ".basis_function", m.basis_function, BASIS_FUNCTIONS)
        ard, has_alpha = KERNELS[m.kernel]
        basis = {"none": 0, "constant": 1, "linear": 1 + f, "purequadratic": 1 + 2 * f}[m.basis_function]
        targets = tuple(m.targets)
        if not 1 <= len(targets) <= MAX_TARGETS:
            ck.fail(where + ".targets", "wrong length (expected 1 to %d, found %d)" % (MAX_TARGETS, len(targets)))
        checked = []
        for i, tg in enumerate(targets):
            tw = "%s.targets[%d]" % (where, i)
            ck.text(tw + ".name", tg.name)
            alpha = ck.vector(tw + ".alpha", tg.alpha, t, "one per training vector")
            beta = ck.vector(tw + ".beta", np.zeros(0) if tg.beta is None else tg.beta, basis,
                             'as basis "%s" takes' % m.basis_function)
            scales = f if ard else 1
            count = scales + (1 if has_alpha else 0) + 1
            theta = ck.vector(tw + ".kernel_parameters", tg.kernel_parameters, count,
                              'as kernel "%s" takes' % m.kernel)
            for j in range(count - 1):
                if not (theta[j] > 0 and math.isfinite(theta[j])):
                    ck.fail("%s.kernel_parameters[%d]" % (tw, j), "not a positive number (expected %s "
                            "above 0, found %r)" % ("a length scale" if j < scales else "alpha", float(theta[j])))
            if not math.isfinite(theta[-1]):
                ck.fail("%s.kernel_parameters[%d]" % (tw, count - 1), "not a finite number (expected "
                        "sigma, found %r)" % float(theta[-1]))
            numbers = {k: ck.real(tw + "." + k, getattr(tg, k)) for k in (
                "milligram_slope", "milligram_intercept", "percentage_slope", "percentage_intercept")}
            checked.append(replace(tg, alpha=alpha, beta=beta, kernel_parameters=theta, **numbers))
        p = m.preprocessing
        pw = where + ".preprocessing"
        start = ck.count(pw + ".window_start", p.window_start, 1, input_count)
        end = ck.count(pw + ".window_end", p.window_end, start, input_count)
        switches = {k: ck.count(pw + "." + k, getattr(p, k)) for k in (
            "derivative_order", "derivative", "min_max_scaling", "projection", "standardisation",
            "baseline_removal", "unit_length")}
        loadings = center = None
        if switches["projection"] == 1:
            room = input_count - (start - 1)
            loadings = ck.matrix(pw + ".projection_loadings", p.projection_loadings, columns=f,
                                 columns_why="one per feature")
            if loadings.shape[0] > room:
                ck.fail(pw + ".projection_loadings", "too many rows (expected at most %d, the values "
                        "from window_start on, found %d)" % (room, loadings.shape[0]))
            center = ck.vector(pw + ".projection_center", p.projection_center, loadings.shape[0],
                               "one per projection_loadings row")
        elif end - start + 1 != f:
            ck.fail(where + ".training_inputs", "feature count differs from the preprocessing window "
                    "without projection (expected %d = window_end - window_start + 1, found %d)"
                    % (end - start + 1, f))
        prep = replace(p, window_start=start, window_end=end, projection_loadings=loadings,
                       projection_center=center, **switches)
        return replace(m, input_count=input_count, training_inputs=x, targets=tuple(checked),
                       preprocessing=prep)

    def _records(self, arena):
        rec = arena.new("gpr_calibration *")
        features = max([m.training_inputs.shape[1] for m in self.constituent_models + self.total_models])
        if self.max_feature_count is not None:
            features = ck.count("max_feature_count", self.max_feature_count, features, MAX_FEATURES)
        rec.max_feature_count = arena.u(features)
        rec.domain = arena.text(self.domain)
        rec.default_oil = arena.d(self.default_oil)
        for key in ("total_models", "constituent_models"):
            group = getattr(self, key)
            models = arena.new("gpr_model[]", max(len(group), 1))
            for i, m in enumerate(group):
                self._model_record(arena, m, models[i])
            setattr(rec, key, models)
            setattr(rec, key.replace("models", "model_count"), arena.u(len(group)))
        constituents = arena.new("gpr_constituent[4]")
        bias = []
        for i, c in enumerate(self.constituents):
            slope, intercept = arena.d(ck.real("bias_slope", c.bias_slope)), arena.d(
                ck.real("bias_intercept", c.bias_intercept))
            constituents[i].bias_slope, constituents[i].bias_intercept = slope, intercept
            bias.append((slope, intercept))
            constituents[i].moisture_basis = arena.text(c.moisture_basis)
            constituents[i].fixed_moisture = arena.d(ck.real("fixed_moisture", c.fixed_moisture))
        rec.constituents = constituents
        return rec, bias

    @staticmethod
    def _model_record(arena, m, r):
        t, f = m.training_inputs.shape
        r.input_count = arena.u(m.input_count)
        r.training_inputs = arena.doubles(m.training_inputs)
        r.training_count = arena.u(t)
        r.feature_count = arena.u(f)
        r.basis_count = arena.u(m.targets[0].beta.shape[0])
        r.basis_function = arena.text(m.basis_function)
        r.kernel = arena.text(m.kernel)
        r.target_count = arena.u(len(m.targets))
        targets = arena.new("gpr_target[]", len(m.targets))
        for i, tg in enumerate(m.targets):
            targets[i].name = arena.text(tg.name)
            targets[i].alpha = arena.doubles(tg.alpha)
            targets[i].beta = arena.doubles(tg.beta)
            targets[i].kernel_parameters = arena.doubles(tg.kernel_parameters)
            for k in ("milligram_slope", "milligram_intercept", "percentage_slope", "percentage_intercept"):
                setattr(targets[i], k, arena.d(getattr(tg, k)))
        r.targets = targets
        p = m.preprocessing
        pr = arena.new("gpr_preprocessing *")
        for k in ("derivative_order", "derivative", "min_max_scaling", "projection", "standardisation",
                  "baseline_removal", "unit_length", "window_start", "window_end"):
            setattr(pr, k, arena.u(getattr(p, k)))
        rows = 0 if p.projection_loadings is None else p.projection_loadings.shape[0]
        pr.projection_input_count = arena.u(rows)
        pr.projection_loadings = arena.doubles(np.zeros(1) if rows == 0 else p.projection_loadings)
        pr.projection_center = arena.doubles(np.zeros(1) if rows == 0 else p.projection_center)
        r.preprocessing = pr


# ---- Results -----------------------------------------------------------------

@dataclass(frozen=True)
class ReferenceResult:
    dark_spectrum: np.ndarray
    reference_spectrum: np.ndarray
    codes: tuple
    hardware: Hardware
    instrument: Instrument
    reference_scan_count: int


@dataclass(frozen=True)
class SampleResult:
    names: tuple
    milligrams: np.ndarray
    percentages: np.ndarray
    total_milligrams: float
    flow_rate: float
    sample_scan_count: int
    accepted_scan_count: int
    accepted_scan_percentage: float
    scan_percentages: np.ndarray   # rows of per-scan results (None when not asked for)
    sample_spectrum: np.ndarray
    codes: tuple


class _Output:
    """An analysis_output over arrays of its own."""

    def __init__(self, arena, n, c, scan_rows=0):
        self.milligrams = np.zeros(c)
        self.percentages = np.zeros(c)
        self.scan_percentages = np.full(max(scan_rows, 0) * c, NAN)
        self.running_averages = np.full(c, NAN)
        self.dark_spectrum = np.zeros(n)
        self.reference_spectrum = np.zeros(n)
        self.sample_spectrum = np.zeros(n)
        rec = arena.new("analysis_output *")
        for k in ("milligrams", "percentages", "scan_percentages", "running_averages",
                  "dark_spectrum", "reference_spectrum", "sample_spectrum"):
            setattr(rec, k, arena.out_doubles(getattr(self, k)))
        self._total = arena.new("double *", 0.0)
        self._flow = arena.new("double *", NAN)
        self._accepted_pct = arena.new("double *", NAN)
        self._accepted = arena.new("uint32_t *", 0)
        self._error_count = arena.new("uint32_t *", 0)
        self._errors = arena.new("uint32_t[]", 40)
        self._flags = arena.new("unsigned char[]", 6)
        self._outlier = arena.new("unsigned char *", 0)
        rec.total_milligrams, rec.flow_rate = self._total, self._flow
        rec.accepted_scan_percentage, rec.accepted_scan_count = self._accepted_pct, self._accepted
        rec.error_count, rec.errors = self._error_count, self._errors
        rec.error_flags, rec.outlier_flag = self._flags, self._outlier
        self.record = rec

    def codes(self):
        count = min(int(self._error_count[0]), 40)
        return codes_of(self._errors[i] for i in range(count))


def _measurement(arena, instrument, c, dark, reference_spectrum, reference_hardware):
    n = instrument.pixel_count
    rec = arena.new("sample_input *")
    rec.method = arena.text("none")
    rec.pixel_count = arena.u(n)
    rec.sample_scan_count = arena.u(0)
    rec.reference_scan_count = arena.u(0)
    rec.first_pixel = arena.u(instrument.first_pixel)
    rec.last_pixel = arena.u(instrument.last_pixel)
    rec.window_pixel_count = arena.u(instrument.window_pixel_count)
    rec.history_row_count = arena.u(0)
    rec.scan_results_enabled = arena.u(0)
    rec.pixel_axis = arena.doubles(instrument.pixel_axis)
    empty = arena.doubles(np.zeros(1))
    rec.dark_scans = rec.reference_scans = rec.sample_scans = empty
    rec.dark_spectrum = arena.out_doubles(np.array(dark, dtype=np.float64))
    rec.reference_spectrum = arena.out_doubles(np.array(reference_spectrum, dtype=np.float64))
    spectrum = np.zeros(n)
    rec.sample_spectrum = arena.out_doubles(spectrum)
    rec.calibration_axis = rec.pixel_axis
    rec.smoothing_lambda = arena.d(instrument.smoothing_lambda)
    rec.flow_factor = arena.ffi.NULL
    rec.constituent_count = arena.u(c)
    rec.sbc_constituents = arena.ffi.NULL
    rec.gpr_calibration = arena.ffi.NULL
    rec.reference_hardware = reference_hardware._record(arena)
    rec.sample_hardware = reference_hardware._record(arena)
    rec.blockage_mode = arena.u(0)
    blockage = arena.new("blockage_history *")
    blockage.stored_count = arena.u(0)
    blockage.current_spectrum = arena.doubles(np.zeros(n))
    blockage.stored_spectra = empty
    rec.blockage_history = blockage
    dft = arena.new("dft_milligrams *")
    dft.enabled = arena.u(0)
    dft.milligrams = arena.doubles(np.zeros(max(c, 1)))
    rec.dft_milligrams = dft
    return rec, spectrum


def _scans(field, value, n, low=0):
    a = ck.matrix(field, value, columns=n, columns_why="one per pixel")
    if not low <= a.shape[0] <= MAX_SCANS:
        ck.fail(field, "wrong number of scans (expected %d to %d, found %d)" % (low, MAX_SCANS, a.shape[0]))
    return a


def _hardware(field, value):
    if isinstance(value, Hardware):
        return value
    ck.fail(field, "wrong type (expected a Hardware, found %s)" % type(value).__name__)


def _limits(value):
    if isinstance(value, Limits):
        return value
    ck.fail("limits", "wrong type (expected a Limits, found %s)" % type(value).__name__)


def reference(instrument, dark_scans, reference_scans, hardware, limits):
    """The reference pipeline (run_test_reference): dark and reference
    spectra and the reference checks' codes."""
    if not isinstance(instrument, Instrument):
        ck.fail("instrument", "wrong type (expected an Instrument, found %s)" % type(instrument).__name__)
    n = instrument.pixel_count
    dark = _scans("dark_scans", dark_scans, n)
    ref = _scans("reference_scans", reference_scans, n)
    if dark.shape[0] != ref.shape[0]:
        ck.fail("reference_scans", "wrong number of scans (expected %d, as many as dark_scans, found %d)"
                % (dark.shape[0], ref.shape[0]))
    hardware = _hardware("hardware", hardware)
    limits = _limits(limits)
    arena = _Arena()
    rec, _ = _measurement(arena, instrument, 0, np.zeros(n), np.zeros(n), hardware)
    rec.reference_scan_count = arena.u(dark.shape[0])
    rec.dark_scans = arena.doubles(dark)
    rec.reference_scans = arena.doubles(ref)
    dark_spectrum = np.zeros(n)
    reference_spectrum = np.zeros(n)
    rec.dark_spectrum = arena.out_doubles(dark_spectrum)
    rec.reference_spectrum = arena.out_doubles(reference_spectrum)
    out = _Output(arena, n, 1)
    need = 8 * (16 * n + 4 * dark.shape[0] + 1024)
    _call("reference_scans", need, arena.lib.run_test_reference, rec, out.record,
          limits._record(arena, None))
    dark_spectrum.setflags(write=False)
    reference_spectrum.setflags(write=False)
    return ReferenceResult(dark_spectrum, reference_spectrum, out.codes(), hardware, instrument,
                           dark.shape[0])


def sample(calibration, reference, sample_scans, hardware, limits, *, flow_factor=None,
           scan_results=False, blockage_mode=0, blockage_history=None, dft_milligrams=None):
    """The sample pipeline (run_calculate) of one measurement against a
    ReferenceResult, with an SbcCalibration or a GprCalibration.

    blockage_history: (current_spectrum, stored_spectra) with stored_spectra
    of shape (h, pixel_count); dft_milligrams: one value per constituent."""
    if not isinstance(reference, ReferenceResult):
        ck.fail("reference", "wrong type (expected the ReferenceResult of reference(), found %s)"
                % type(reference).__name__)
    if not isinstance(calibration, (SbcCalibration, GprCalibration)):
        ck.fail("calibration", "wrong type (expected an SbcCalibration or a GprCalibration, found %s)"
                % type(calibration).__name__)
    instrument = reference.instrument
    n = instrument.pixel_count
    if calibration.calibration_axis.shape[0] != n:
        ck.fail("calibration.calibration_axis", "wrong length (expected %d values, one per pixel, "
                "found %d)" % (n, calibration.calibration_axis.shape[0]))
    c = calibration.constituent_count
    scans = _scans("sample_scans", sample_scans, n)
    m = scans.shape[0]
    hardware = _hardware("hardware", hardware)
    limits = _limits(limits)
    arena = _Arena()
    rec, spectrum = _measurement(arena, instrument, c, reference.dark_spectrum,
                                 reference.reference_spectrum, reference.hardware)
    rec.method = arena.text(calibration.method)
    rec.sample_scan_count = arena.u(m)
    rec.sample_scans = arena.doubles(scans)
    rec.calibration_axis = arena.doubles(calibration.calibration_axis)
    rec.sample_hardware = hardware._record(arena)
    if flow_factor is not None:
        rec.flow_factor = arena.d(ck.real("flow_factor", flow_factor))
    rows = m if scan_results else 0
    rec.scan_results_enabled = arena.u(1 if scan_results else 0)
    if calibration.method == "sbc":
        rec.sbc_constituents, _ = calibration._records(arena)
    else:
        rec.gpr_calibration, _ = calibration._records(arena)
    mode = ck.count("blockage_mode", blockage_mode)
    rec.blockage_mode = arena.u(mode)
    if blockage_history is not None:
        try:
            current, stored = blockage_history
        except (TypeError, ValueError):
            ck.fail("blockage_history", "wrong type (expected (current_spectrum, stored_spectra))")
        current = ck.vector("blockage_history.current_spectrum", current, n, "one per pixel")
        stored = ck.matrix("blockage_history.stored_spectra", stored, columns=n, columns_why="one per pixel")
        if stored.shape[0] > MAX_STORED_SPECTRA:
            ck.fail("blockage_history.stored_spectra", "too many rows (expected at most %d, found %d)"
                    % (MAX_STORED_SPECTRA, stored.shape[0]))
        rec.blockage_history.stored_count = arena.u(stored.shape[0])
        rec.blockage_history.current_spectrum = arena.doubles(current)
        rec.blockage_history.stored_spectra = arena.doubles(stored)
    elif mode == 1:
        ck.fail("blockage_history", "missing (expected the stored spectra: blockage_mode is 1)")
    if dft_milligrams is not None:
        rec.dft_milligrams.enabled = arena.u(1)
        rec.dft_milligrams.milligrams = arena.doubles(ck.vector(
            "dft_milligrams", dft_milligrams, c, "one per constituent of the calibration"))
    out = _Output(arena, n, c, rows)
    features = 0
    if calibration.method == "gpr":
        features = max(m_.training_inputs.shape[1] + m_.input_count
                       for m_ in calibration.constituent_models + calibration.total_models)
    need = 8 * (16 * n + 4 * m + 4 * features + 1024)
    if blockage_history is not None:
        need += 8 * 4 * rec.blockage_history.stored_count[0]
    _call("sample_scans", need, arena.lib.run_calculate, rec, out.record,
          limits._record(arena, c, instrument))
    accepted = int(out._accepted[0])
    scan_pct = None
    if scan_results and m > 0:
        kept = accepted if accepted > 0 else m
        scan_pct = out.scan_percentages[:kept * c].reshape(kept, c).copy()
    for a in (out.milligrams, out.percentages, spectrum):
        a.setflags(write=False)
    return SampleResult(calibration.names, out.milligrams, out.percentages, float(out._total[0]),
                        float(out._flow[0]), m, accepted, float(out._accepted_pct[0]), scan_pct,
                        spectrum, out.codes())


def hardware_test(hardware, limits):
    """run_test_hardware: the NaN and limit checks of the readings; codes."""
    hardware = _hardware("hardware", hardware)
    limits = _limits(limits)
    arena = _Arena()
    rec = arena.new("sample_input *")
    rec.reference_hardware = hardware._record(arena)
    out = _Output(arena, 1, 1)
    arena.lib.run_test_hardware(rec, out.record, limits._record(arena, None))
    return out.codes()


def _minimal_sample(arena, c, rows=0):
    rec = arena.new("sample_input *")
    rec.constituent_count = arena.u(c)
    rec.history_row_count = arena.u(rows)
    return rec


def running_average(history, limits):
    """run_average: the robust average per constituent of a history of
    results (rows x constituents)."""
    h = ck.matrix("history", history)
    rows, c = h.shape
    if not 1 <= c <= MAX_CONSTITUENTS:
        ck.fail("history", "wrong number of columns (expected 1 to %d constituents, found %d)"
                % (MAX_CONSTITUENTS, c))
    limits = _limits(limits)
    arena = _Arena()
    out = _Output(arena, 1, c)
    arena.lib.run_average(arena.doubles(h), _minimal_sample(arena, c, rows), out.record,
                          limits._record(arena, None))
    return out.running_averages.copy()


def _series(percentages, error_counts):
    p = ck.matrix("percentages", percentages)
    count, c = p.shape
    if count > MAX_MEASUREMENTS:
        ck.fail("percentages", "too many rows (expected at most %d, found %d)" % (MAX_MEASUREMENTS, count))
    if error_counts is None:
        errors = [0] * count
    else:
        e = ck.vector("error_counts", error_counts, count, "one per result")
        errors = [ck.count("error_counts[%d]" % i, v) for i, v in enumerate(e)]
    return p, count, c, errors


def _results(arena, p, errors):
    count, c = p.shape
    outs = arena.new("analysis_output[]", max(count, 1))
    flags = arena.new("unsigned char[]", max(count, 1))
    counts = arena.new("uint32_t[]", errors or [0])
    base = arena.doubles(p)
    for i in range(count):
        outs[i].percentages = base + i * c
        outs[i].error_count = counts + i
        outs[i].outlier_flag = flags + i
    return outs, flags


def series_outliers(percentages, error_counts=None, method=3, window=5):
    """run_find_outliers: which results of a series are outliers (True) on
    protein (column 0) and moisture (column 1); results with errors always are.
    method 1 z-score, 2 median, 3 GESD."""
    p, count, c, errors = _series(percentages, error_counts)
    method = ck.count("method", method)
    window = ck.count("window", window, 1, ck.I32_MAX)
    if c < 2:
        ck.fail("percentages", "wrong number of columns (expected protein and moisture at least, found %d)" % c)
    arena = _Arena()
    outs, flags = _results(arena, p, errors)
    arena.lib.run_find_outliers(arena.i(count), arena.u(method), arena.i(window), outs)
    return np.array([bool(flags[i]) for i in range(count)], dtype=bool)


@dataclass(frozen=True)
class BenchtopStatistics:
    means: np.ndarray
    medians: np.ndarray
    minima: np.ndarray
    maxima: np.ndarray
    standard_deviations: np.ndarray
    outliers: np.ndarray


def benchtop_statistics(percentages, error_counts=None, method=3, window=0):
    """run_benchtop_output: per-constituent statistics of the results not
    flagged as outliers (screened first when window > 0)."""
    p, count, c, errors = _series(percentages, error_counts)
    method = ck.count("method", method)
    window = ck.count("window", window, 0, ck.I32_MAX)
    if window > 0 and c < 2:
        ck.fail("percentages", "wrong number of columns (expected protein and moisture at least, found %d)" % c)
    arena = _Arena()
    outs, flags = _results(arena, p, errors)
    stats = {k: np.full(c, NAN) for k in ("means", "medians", "minima", "maxima", "standard_deviations")}
    rec = arena.new("benchtop_result *")
    for k, a in stats.items():
        setattr(rec, k, arena.out_doubles(a))
    rec.kernel_temperature = arena.d(NAN)
    rec.hectolitre_weight = arena.d(NAN)
    arena.lib.run_benchtop_output(arena.i(count), arena.u(method), arena.i(window),
                                  _minimal_sample(arena, c), outs, rec)
    return BenchtopStatistics(outliers=np.array([bool(flags[i]) for i in range(count)], dtype=bool), **stats)


def autostop(reference, sample_spectra, lookback, limits):
    """run_benchtop_autostop: whether a benchtop run may stop after the
    measurements whose sample spectra are the rows of sample_spectra."""
    if not isinstance(reference, ReferenceResult):
        ck.fail("reference", "wrong type (expected the ReferenceResult of reference())")
    n = reference.instrument.pixel_count
    s = ck.matrix("sample_spectra", sample_spectra, columns=n, columns_why="one per pixel")
    count = s.shape[0]
    if not 1 <= count <= MAX_MEASUREMENTS:
        ck.fail("sample_spectra", "wrong number of rows (expected 1 to %d, found %d)" % (MAX_MEASUREMENTS, count))
    lookback = ck.count("lookback", lookback, 0, ck.I32_MAX)
    limits = _limits(limits)
    arena = _Arena()
    recs = arena.new("sample_input[]", count)
    dark = arena.doubles(reference.dark_spectrum)
    ref = arena.doubles(reference.reference_spectrum)
    base = arena.doubles(s)
    pixels = arena.u(n)
    for i in range(count):
        recs[i].pixel_count = pixels
        recs[i].dark_spectrum = dark
        recs[i].reference_spectrum = ref
        recs[i].sample_spectrum = base + i * n
    return bool(arena.lib.run_benchtop_autostop(arena.i(count), arena.i(lookback), recs,
                                                limits._record(arena, None)))


@dataclass(frozen=True)
class KernelTemperature:
    kernel_temperature: float
    codes: tuple


def kernel_temperature(kernel_temperatures, limits):
    """run_benchtop_kernel_temperature_test over a batch: rows of 17
    readings ([0] the reference), one row per measurement."""
    t = ck.matrix("kernel_temperatures", kernel_temperatures, columns=KERNEL_TEMPERATURE_COUNT,
                  columns_why="a reference reading and 16 kernel readings")
    count = t.shape[0]
    if count > MAX_MEASUREMENTS:
        ck.fail("kernel_temperatures", "too many rows (expected at most %d, found %d)" % (MAX_MEASUREMENTS, count))
    limits = _limits(limits)
    arena = _Arena()
    recs = arena.new("sample_input[]", max(count, 1))
    outs = arena.new("analysis_output[]", max(count, 1))
    storage = [_Output(arena, 1, 1) for _ in range(count)]
    base = arena.doubles(t)
    for i in range(count):
        hw = arena.new("hardware_input *")
        hw.kernel_temperatures = base + i * KERNEL_TEMPERATURE_COUNT
        recs[i].sample_hardware = hw
        outs[i] = storage[i].record[0]
    result = arena.new("benchtop_result *")
    value = arena.new("double *", NAN)
    result.kernel_temperature = value
    arena.lib.run_benchtop_kernel_temperature_test(arena.i(count), recs, outs, result,
                                                   limits._record(arena, None))
    codes = ()
    if count:
        k = min(int(outs[0].error_count[0]), 40)
        codes = codes_of(outs[0].errors[i] for i in range(k))
    return KernelTemperature(float(value[0]), codes)


@dataclass(frozen=True)
class HectolitreWeight:
    hectolitre_weight: float
    volume_used: float


def hectolitre_weight(mass, volume, grain="wheat", grain_specific=True, unit="kg_hl"):
    """calculate_hectolitre_weight; a negative volume is replaced by 1.0 (volume_used)."""
    mass = ck.real("mass", mass)
    volume = ck.real("volume", volume)
    ck.text("grain", grain)
    ck.text("unit", unit)
    arena = _Arena()
    v = arena.d(volume)
    switch = arena.new("char *", b"1" if grain_specific else b"\0")
    rec = arena.new("benchtop_result *")
    out = arena.d(NAN)
    rec.hectolitre_weight = out
    arena.lib.calculate_hectolitre_weight(arena.d(mass), v, arena.text(grain), switch,
                                          arena.text(unit), rec)
    return HectolitreWeight(float(out[0]), float(v[0]))


def _bias_sources(arena, field, bias_intercepts, count):
    b = ck.vector(field, bias_intercepts)
    if b.shape[0] < count:
        ck.fail(field, "wrong length (expected at least %d values, one per constituent the target "
                "combines, found %d)" % (count, b.shape[0]))
    recs = arena.new("sbc_constituent[]", b.shape[0])
    ptr = arena.doubles(b)
    for i in range(b.shape[0]):
        recs[i].bias_intercept = ptr + i
    return recs


def combine_analyses(first_bias_intercepts, second_bias_intercepts, target):
    """combine_iba: a copy of target whose bias slopes are 1 and whose bias
    intercepts are the sums of the two sources' (one per constituent)."""
    if not isinstance(target, (SbcCalibration, GprCalibration)):
        ck.fail("target", "wrong type (expected an SbcCalibration or a GprCalibration)")
    c = target.constituent_count
    arena = _Arena()
    first = _bias_sources(arena, "first_bias_intercepts", first_bias_intercepts, c)
    second = _bias_sources(arena, "second_bias_intercepts", second_bias_intercepts, c)
    rec = arena.new("sample_input *")
    rec.method = arena.text(target.method)
    rec.constituent_count = arena.u(c)
    if target.method == "sbc":
        rec.sbc_constituents, bias = target._records(arena)
    else:
        rec.gpr_calibration, bias = target._records(arena)
    arena.lib.combine_iba(first, second, rec)
    values = [(float(s[0]), float(i[0])) for s, i in bias]
    if target.method == "sbc":
        return replace(target, constituents=tuple(
            replace(k, bias_slope=s, bias_intercept=i) for k, (s, i) in zip(target.constituents, values)))
    return replace(target, constituents=tuple(
        replace(k, bias_slope=s, bias_intercept=i) for k, (s, i) in zip(target.constituents, values)))


def gpr_total_milligrams(calibration, spectrum):
    """calculate_total_milligrams_gpr on one resampled spectrum."""
    if not isinstance(calibration, GprCalibration):
        ck.fail("calibration", "wrong type (expected a GprCalibration)")
    n = calibration.calibration_axis.shape[0]
    s = ck.vector("spectrum", spectrum, n, "one per calibration_axis point")
    arena = _Arena()
    rec, _ = calibration._records(arena)
    out = _Output(arena, n, 4)
    arena.lib.calculate_total_milligrams_gpr(rec, arena.doubles(s), out.record)
    return float(out._total[0])


@dataclass(frozen=True)
class DiagnosticsResult:
    temperature_ok: tuple
    level_ok: bool
    deviation_ok: bool
    noise_ok: bool
    temperatures: tuple
    level: float
    deviation: float
    noise: float


def diagnostics(reference_spectrum, scans, first_pixel, last_pixel, scans_per_group, group_count,
                temperatures, level, *, noise_scale_code=0x300, noise_average_count=1,
                temperature_limits=((NAN, NAN),) * 3, level_limits=(NAN, NAN),
                deviation_limit=NAN, noise_limit=NAN):
    """The temperature, spectrum-level and noise-level diagnostics. scans
    holds max(scans_per_group, group_count x scans_per_group) rows."""
    ref = ck.vector("reference_spectrum", reference_spectrum)
    n = ref.shape[0]
    if not 1 <= n <= MAX_PIXELS:
        ck.fail("reference_spectrum", "wrong length (expected 1 to %d values, found %d)" % (MAX_PIXELS, n))
    first = ck.count("first_pixel", first_pixel, 1, n)
    last = ck.count("last_pixel", last_pixel, 0, n)
    s = ck.count("scans_per_group", scans_per_group, 0, 4096)
    g = ck.count("group_count", group_count, 0, 256)
    rows = max(s, g * s)
    if rows > 4096:
        ck.fail("scans", "too many scans (expected at most 4096, found %d)" % rows)
    x = ck.matrix("scans", scans, rows, n, "max(scans_per_group, group_count x scans_per_group)",
                  "one per pixel")
    temps = ck.vector("temperatures", temperatures, 3, "temperature_0 to temperature_2")
    tl = ck.matrix("temperature_limits", temperature_limits, 3, 2, "one per temperature", "min and max")
    ll = ck.vector("level_limits", level_limits, 2, "min and max")
    arena = _Arena()
    inp = arena.new("diagnostics_input *")
    for k, v in (("pixel_count", n), ("first_pixel", first), ("last_pixel", last),
                 ("scans_per_group", s), ("group_count", g),
                 ("noise_scale_code", ck.count("noise_scale_code", noise_scale_code)),
                 ("noise_average_count", ck.count("noise_average_count", noise_average_count))):
        setattr(inp, k, arena.u(v))
    for i in range(3):
        setattr(inp, "temperature_%d_min" % i, arena.d(tl[i, 0]))
        setattr(inp, "temperature_%d_max" % i, arena.d(tl[i, 1]))
        setattr(inp, "temperature_%d" % i, arena.d(temps[i]))
    inp.level_min, inp.level_max = arena.d(ll[0]), arena.d(ll[1])
    inp.deviation_limit = arena.d(ck.real("deviation_limit", deviation_limit))
    inp.noise_limit = arena.d(ck.real("noise_limit", noise_limit))
    inp.reference_spectrum = arena.doubles(ref)
    inp.scans = arena.doubles(x if rows else np.zeros((1, n)))
    inp.level = arena.d(ck.real("level", level))
    out = arena.new("diagnostics_output *")
    oks = [arena.new("uint32_t *", 0) for _ in range(6)]
    vals = [arena.new("double *", NAN) for _ in range(6)]
    names = ("temperature_0", "temperature_1", "temperature_2", "level", "deviation", "noise")
    for k, o, v in zip(names, oks, vals):
        setattr(out, k + "_ok", o)
        setattr(out, k, v)
    arena.lib.run_calculate_diagnostics_temperature(inp, out)
    arena.lib.run_calculate_diagnostics_spectrum_level(inp, out)
    _call("scans", 8 * (3 * g * n + 4 * n + 1024), arena.lib.run_calculate_diagnostics_noise_level,
          inp, out)
    ok = [int(o[0]) == 1 for o in oks]
    v = [float(x[0]) for x in vals]
    return DiagnosticsResult(tuple(ok[:3]), ok[3], ok[4], ok[5], tuple(v[:3]), v[3], v[4], v[5])


def vendral(reference, sample_spectrum):
    """calculate_vendral: (reference - dark) / (sample - dark) - 1 per pixel."""
    n = reference.instrument.pixel_count
    s = ck.vector("sample_spectrum", sample_spectrum, n, "one per pixel")
    arena = _Arena()
    rec, _ = _measurement(arena, reference.instrument, 0, reference.dark_spectrum,
                          reference.reference_spectrum, reference.hardware)
    rec.sample_spectrum = arena.doubles(s)
    target = np.zeros(n)
    arena.lib.calculate_vendral(rec, arena.out_doubles(target))
    return target


def to_calibration_axis(instrument, calibration_axis, spectrum, mode=1):
    """calculate_to_new_x_axis: a spectrum over the pixel axis resampled onto
    the calibration axis (mode 1 smoothing spline, 0 linear)."""
    n = instrument.pixel_count
    axis = ck.vector("calibration_axis", calibration_axis, n, "one per pixel")
    out = ck.vector("spectrum", spectrum, n, "one per pixel").copy()
    arena = _Arena()
    rec, _ = _measurement(arena, instrument, 0, np.zeros(n), np.zeros(n),
                          Hardware(np.zeros(6)))
    rec.calibration_axis = arena.doubles(axis)
    arena.lib.calculate_to_new_x_axis(rec, arena.out_doubles(out), ck.count("mode", mode, 0, 32767))
    return out
