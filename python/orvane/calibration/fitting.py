"""Fitting calibrations on training samples of known composition.

The training spectra are the library's own: the host reads the training
sessions and evaluates every sample with run_calculate (scan screening and
averaging into the sample spectrum), and the package forms the vendral
spectrum and resamples it onto the calibration axis with the library's
calculate_vendral and calculate_to_new_x_axis, the stages the sample
pipeline runs before its model. A calibration fitted on them therefore sees
exactly what the instrument computes.

The training sessions' own calibration is the template of the fit: its
calibration axis, its constituents and their reporting bases are kept (or
those of the calibration given with --calibration, which then also screens
the scans).

"sbc": per constituent a linear model of the milligrams in the beam on the
resampled vendral spectrum (PLS regression with the number of components
chosen by cross-validation, or ridge regression), then the first percentage
correction (percentage_slope, percentage_intercept) by least squares from
the percentages the library derives from the milligrams to the reference
ones. "gpr": scikit-learn Gaussian processes in the library's kernel family,
hyperparameters by marginal likelihood (rounded to 3 digits and refitted, so
the file is reproducible), on the library's preprocessing with a feature
window or a PCA projection, exported with the output scaling.
"""
import math
import os
import sys

import numpy as np

from ..core import GprCalibration, SbcCalibration, to_calibration_axis, vendral
from ..host import Analysis, OrvaneFileError
from .composition import Composition, read_composition

CONSTITUENTS = ("protein", "moisture", "carbohydrate", "oil")
KERNELS = ("squaredexponential", "exponential", "matern32", "matern52", "rationalquadratic",
           "ardsquaredexponential", "ardexponential", "ardmatern32", "ardmatern52")
STEPS = ("derivative", "second_derivative", "baseline_removal", "min_max_scaling",
         "standardisation", "unit_length")
SEED = 20241222


class FitError(ValueError):
    """Training data that cannot be fitted: one line naming the file and the problem."""


# ---- Training set ------------------------------------------------------------

class TrainingSet:
    """The library's resampled vendral spectra of the training samples with
    their reference values (wet basis and the bases the calibration reports)."""

    def __init__(self, spectra, names, files, grains, composition, template, axis, window,
                 constituents, bases):
        self.spectra = spectra              # (N, n) on the calibration axis
        self.names = names
        self.files = files
        self.grains = grains
        self.composition = composition
        self.template = template            # SbcCalibration or GprCalibration
        self.calibration_axis = axis
        self.window = window                # (first_pixel, last_pixel), from 1
        self.constituents = constituents    # names, in the template's order
        self.bases = bases                  # name -> (moisture_basis, fixed_moisture)
        self.flagged = ()                   # names of the samples that raised codes (kept)

    def __len__(self):
        return self.spectra.shape[0]

    def reported(self, name, need=True):
        """Reference values on the calibration's reporting basis."""
        values = []
        for sample in self.names:
            s = self.composition.get(sample)
            if name not in s.values:
                if not need:
                    return None
                raise FitError("%s: %s: %s missing (expected a reference value for every "
                               "training sample)" % (self.composition.file, s.where, name))
            v = s.values[name]
            if math.isnan(v):
                raise FitError("%s: %s.%s: NaN (expected a reference value for every training "
                               "sample)" % (self.composition.file, s.where, name))
            values.append(v)
        return np.array(values)

    def moisture(self):
        """Moisture of the whole sample (wet), in %."""
        r = self.reported("moisture")
        basis, fixed = self.bases.get("moisture", ("wet", 0.0))
        return r if basis == "wet" else 100.0 * r / (100.0 - fixed + r)

    def wet(self, name):
        if name == "moisture":
            return self.moisture()
        r = self.reported(name)
        basis, fixed = self.bases.get(name, ("wet", 0.0))
        return r if basis == "wet" else r * (100.0 - self.moisture()) / (100.0 - fixed)

    def dry(self, name):
        """A share of the dry matter, in % (moisture: of the whole)."""
        if name == "moisture":
            return self.moisture()
        return self.wet(name) * 100.0 / (100.0 - self.moisture())

    def milligrams_in_beam(self, need=True):
        values = []
        for sample in self.names:
            s = self.composition.get(sample)
            if math.isnan(s.milligrams_in_beam):
                if not need:
                    return None
                raise FitError("%s: %s: milligrams_in_beam missing (expected the milligrams in "
                               "the beam of every training sample: the model predicts milligrams)"
                               % (self.composition.file, s.where))
            values.append(s.milligrams_in_beam)
        return np.array(values)


def _template(session_file, calibration):
    from ..files import _read, calibration_from_document, load_calibration
    if calibration is not None:
        return load_calibration(calibration)
    doc = _read(session_file)
    cal = doc["calibration"]
    if isinstance(cal, str):
        return load_calibration(cal if os.path.isabs(cal) else
                                os.path.join(os.path.dirname(session_file), cal))
    return calibration_from_document(cal)


def _bases(template):
    if isinstance(template, SbcCalibration):
        return ([c.name for c in template.constituents],
                {c.name: (c.moisture_basis, float(c.fixed_moisture)) for c in template.constituents})
    bases = {n: (c.moisture_basis, float(c.fixed_moisture))
             for n, c in zip(CONSTITUENTS, template.constituents)}
    bases["moisture"] = ("wet", 0.0)   # a GPR calibration reports moisture of the whole
    return list(CONSTITUENTS), bases


def training_set(paths, composition, calibration=None, jobs=1):
    """The TrainingSet of training session (or sample) files."""
    from ..report import _reference_of
    comp = composition if isinstance(composition, Composition) else read_composition(composition)
    a = Analysis(paths, calibration, jobs)
    if a.rejected or not a.sessions:
        raise OrvaneFileError([line for line in a.errors.splitlines() if line] or
                              ["orvane: no training samples in %s" % " ".join(map(str, paths))],
                              a.rejected)
    first = a.sessions[0]
    for s in a.sessions[1:]:
        if s.pixel_axis.shape[0] != first.pixel_axis.shape[0]:
            raise FitError("%s: instrument.pixel_count: mixed pixel counts in the training "
                           "(expected %d, as in %s, found %d)" % (
                               s.file, first.pixel_axis.shape[0], first.file, s.pixel_axis.shape[0]))
        if not np.array_equal(s.calibration_axis, first.calibration_axis):
            raise FitError("%s: calibration_axis: not the calibration axis of %s (the training "
                           "spectra must share one axis)" % (s.file, first.file))
    if not a.measurements:
        raise FitError("%s: samples: none (expected training samples)" % first.file)
    names, files, grains, spectra = [], [], [], []
    seen = {}
    references = {}
    for i, m in enumerate(a.measurements):
        known = comp.get(m.name)
        if known is None:
            raise FitError("%s: %s: sample %s has no composition entry (expected it in %s)"
                           % (m.file, m.path or "(file)", m.name, comp.file))
        if m.name in seen:
            raise FitError("%s: %s: sample name %s given twice in the training (also in %s); "
                           "names match the composition" % (m.file, m.path or "(file)", m.name,
                                                            seen[m.name]))
        seen[m.name] = m.file
        session = a.sessions[m.session]
        if session.file not in references:
            references[session.file] = _reference_of(session)
        ref = references[session.file]
        v = to_calibration_axis(ref.instrument, session.calibration_axis,
                                vendral(ref, a.sample_spectrum(i)))
        names.append(m.name)
        files.append(m.file)
        grains.append(known.grain)
        spectra.append(v)
    template = _template(first.file, calibration)
    constituents, bases = _bases(template)
    ts = TrainingSet(np.array(spectra), names, files, grains, comp, template,
                     first.calibration_axis.copy(), (first.first_pixel, first.last_pixel),
                     constituents, bases)
    ts.flagged = tuple(m.name for m in a.measurements if m.codes)
    return ts


# ---- The library's arithmetic after a linear model ---------------------------

def sbc_percentages(constituents, milligrams):
    """The library's calculate_percentages on rows of milligrams: returns the
    reported percentages (N, c). constituents: dicts of the calibration file."""
    mg = np.atleast_2d(np.asarray(milligrams, dtype=np.float64))
    names = [c["name"] for c in constituents]
    m = max([i for i, n in enumerate(names) if n == "moisture"], default=0)
    k = max([i for i, n in enumerate(names) if n == "carbohydrate"], default=0)
    total = np.zeros(mg.shape[0])
    for i in range(mg.shape[1]):
        total = total + mg[:, i]
    pct = np.empty_like(mg)
    for i in range(mg.shape[1]):
        pct[:, i] = mg[:, i] / (total - mg[:, m]) * 100.0
    pct[:, m] = mg[:, m] / total * 100.0
    for i, c in enumerate(constituents):
        for key, mul in (("percentage_slope", True), ("percentage_intercept", False),
                         ("bias_slope", True), ("bias_intercept", False)):
            value = c[key]
            if not math.isnan(value):
                pct[:, i] = pct[:, i] * value if mul else pct[:, i] + value
    u = pct[:, m].copy()
    wet = np.empty_like(pct)
    for i in range(pct.shape[1]):
        wet[:, i] = (100.0 - u) / 100.0 * pct[:, i]
    wet[:, m] = u
    wet[:, k] = 100.0
    for i in range(pct.shape[1]):
        if i != k:
            wet[:, k] = wet[:, k] - wet[:, i]
    out = np.empty_like(pct)
    for i, c in enumerate(constituents):
        if c["moisture_basis"] == "wet":
            out[:, i] = wet[:, i]
        else:
            out[:, i] = (100.0 - c["fixed_moisture"]) * wet[:, i] / (100.0 - wet[:, m])
    out[total < 20.0] = 0.0
    return out


def sbc_milligrams(constituents, spectra):
    X = np.atleast_2d(spectra)
    out = np.empty((X.shape[0], len(constituents)))
    for i, c in enumerate(constituents):
        v = X @ np.asarray(c["coefficients"])
        if not math.isnan(c["milligram_slope"]):
            v = v * c["milligram_slope"]
        if not math.isnan(c["milligram_intercept"]):
            v = v + c["milligram_intercept"]
        out[:, i] = v
    return out


# ---- "sbc" -------------------------------------------------------------------

def _folds(n, folds):
    from sklearn.model_selection import KFold
    return KFold(n_splits=folds, shuffle=True, random_state=SEED)


def _check_cv(training, folds):
    if folds < 2:
        raise FitError("--folds: %d (expected at least 2 folds of cross-validation)" % folds)
    if len(training) < max(folds, 3) * 2:
        raise FitError("%s: too few training samples for %d-fold cross-validation (expected at "
                       "least %d, found %d)" % (training.files[0], folds, max(folds, 3) * 2,
                                                len(training)))


def _pls(X, y, folds, max_components):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)   # the shape of coef_ is announced to change
        return _pls_fit(X, y, folds, max_components)


def _pls_fit(X, y, folds, max_components):
    from sklearn.cross_decomposition import PLSRegression
    from sklearn.model_selection import cross_val_predict
    n = X.shape[0]
    limit = max(1, min(max_components, X.shape[1], n - n // folds - 1))
    best, best_error = 1, math.inf
    for k in range(1, limit + 1):
        predicted = cross_val_predict(PLSRegression(n_components=k, scale=False), X, y,
                                      cv=_folds(n, folds))
        error = float(np.sqrt(np.mean((np.ravel(predicted) - y) ** 2)))
        if error < best_error * (1.0 - 1e-9):
            best, best_error = k, error
    model = PLSRegression(n_components=best, scale=False).fit(X, y)
    # Unscaled PLS predicts (x - mean x) . coef + mean y: one vector and the
    # prediction at 0 as intercept (the layout of coef_ differs by version).
    coef = np.ravel(model.coef_)
    intercept = float(np.ravel(model.predict(np.zeros((1, X.shape[1]))))[0])
    return model, coef, intercept, {"components": best, "rmsecv": best_error}


def _ridge(X, y, folds):
    from sklearn.linear_model import RidgeCV
    model = RidgeCV(alphas=np.logspace(-6, 1, 15), cv=_folds(X.shape[0], folds)).fit(X, y)
    return model, np.array(model.coef_, dtype=np.float64), float(model.intercept_), \
        {"alpha": float(model.alpha_)}


def fit_sbc(training, regression="pls", folds=5, max_components=20):
    """The sbc_constituents of a linear calibration, the fitted models (by
    constituent name) and what the cross-validation chose."""
    _check_cv(training, folds)
    names = training.constituents
    for need in ("moisture", "carbohydrate"):
        if need not in names:
            raise FitError("the calibration's constituents %s lack %s (the percentages are "
                           "formed with moisture and carbohydrate)" % (", ".join(names), need))
    mass = training.milligrams_in_beam()
    X = training.spectra
    constituents, models, chosen = [], {}, {}
    for name in names:
        y = training.wet(name) / 100.0 * mass
        if regression == "ridge":
            model, coef, intercept, info = _ridge(X, y, folds)
        else:
            model, coef, intercept, info = _pls(X, y, folds, max_components)
        slope = math.nan
        # The library reads an oil vector whose absolute values sum to less
        # than 10 as a fixed oil share: such a vector is scaled up and the
        # milligram slope scales it back.
        if name == "oil":
            s = float(np.sum(np.abs(coef)))
            if 10.0 > s > 0.0:
                scale = 10.0 ** math.ceil(math.log10(10.0 / s) + 1e-12)
                coef = coef * scale
                slope = 1.0 / scale
        basis, fixed = training.bases.get(name, ("wet", 0.0))
        constituents.append({"name": name, "coefficients": [float(v) for v in coef],
                             "milligram_slope": slope, "milligram_intercept": intercept,
                             "percentage_slope": math.nan, "percentage_intercept": math.nan,
                             "bias_slope": math.nan, "bias_intercept": math.nan,
                             "moisture_basis": basis, "fixed_moisture": fixed})
        models[name] = model
        chosen[name] = info
    # The first percentage correction, from the percentages the library forms
    # from the milligrams (moisture of the whole, the others of the dry
    # matter) to the reference ones. Carbohydrate is the remainder.
    mg = sbc_milligrams(constituents, X)
    total = mg.sum(axis=1)
    m = names.index("moisture")
    for i, c in enumerate(constituents):
        if c["name"] == "carbohydrate":
            continue
        raw = mg[:, i] / total * 100.0 if i == m else mg[:, i] / (total - mg[:, m]) * 100.0
        slope, intercept = np.polyfit(raw, training.dry(c["name"]), 1)
        c["percentage_slope"] = float(slope)
        c["percentage_intercept"] = float(intercept)
    return constituents, models, chosen


# ---- "gpr" -------------------------------------------------------------------

def preprocess(settings, spectra):
    """The library's GPR preprocessing (preprocess_vendral) of rows of
    spectra: the same steps in the same order, with the library's derivative."""
    from .. import toolkit
    out = []
    lo, hi = settings["window_start"] - 1, settings["window_end"]
    for x in np.atleast_2d(spectra):
        x = np.array(x, dtype=np.float64)
        if settings.get("derivative") == 1 and settings.get("derivative_order") in (1, 2):
            x = (toolkit.first_derivative if settings["derivative_order"] == 1
                 else toolkit.second_derivative)(x, 1.0)
        if settings.get("baseline_removal") == 1:
            x = x - toolkit.minimum(x, lo, hi - 1)
        if settings.get("min_max_scaling") == 1:
            a, b = toolkit.minimum(x, lo, hi - 1), toolkit.maximum(x, lo, hi - 1)
            x = (x - a) / (b - a)
        if settings.get("standardisation") == 1:
            mu = toolkit.mean(x[lo:hi])
            x = (x - mu) / toolkit.stdev(x[lo:hi], mu)
        if settings.get("unit_length") == 1:
            x = x / math.sqrt(toolkit.dot(x[lo:hi], x[lo:hi]))
        if settings.get("projection") == 1:
            p = settings["projection_input_count"]
            window = x[lo:lo + p] - np.asarray(settings["projection_center"])
            out.append(window @ np.asarray(settings["projection_loadings"]))
        else:
            out.append(x[lo:hi])
    return np.array(out)


def _kernel(name, d):
    from sklearn.gaussian_process.kernels import (RBF, ConstantKernel, Matern,
                                                  RationalQuadratic, WhiteKernel)
    ard = name.startswith("ard")
    base = name[3:] if ard else name
    ell = np.full(d, 3.0) if ard else 3.0
    bounds = (1e-2, 1e5) if ard else (1e-2, 1e3)
    if base == "squaredexponential":
        inner = RBF(ell, bounds)
    elif base == "rationalquadratic":
        inner = RationalQuadratic(3.0, 1.0, bounds, (1e-2, 1e5))
    else:
        inner = Matern(ell, bounds, nu={"exponential": 0.5, "matern32": 1.5, "matern52": 2.5}[base])
    return ConstantKernel(1.0, (1e-2, 1e4)) * inner + WhiteKernel(1e-3, (1e-6, 1.0))


def _kernel_parameters(name, kernel):
    product = kernel.k1
    sigma = math.sqrt(product.k1.constant_value)
    inner = product.k2
    if name == "rationalquadratic":
        return [float(inner.length_scale), float(inner.alpha), sigma]
    if name.startswith("ard"):
        return [float(v) for v in np.atleast_1d(inner.length_scale)] + [sigma]
    return [float(inner.length_scale), sigma]


def _hyperparameters(name, values):
    """The hyperparameters of constant x kernel + white noise by name, from
    their values in the order of the kernel's theta."""
    values = [float(v) for v in values]
    out = {"constant": values[0]}
    if name == "rationalquadratic":
        # scikit-learn orders a kernel's hyperparameters by name: alpha first.
        out["length_scale"], out["alpha"] = values[2], values[1]
    elif name.startswith("ard"):
        out["length_scale"] = values[1:-1]
    else:
        out["length_scale"] = values[1]
    out["noise_level"] = values[-1]
    return out


def _given_values(name, d, given, where):
    """The values (in the order of the kernel's theta) of the given
    hyperparameters (a dict as _hyperparameters writes it); FitError naming
    `where` when they do not fit the kernel."""
    keys = ["constant", "length_scale"] + (["alpha"] if name == "rationalquadratic" else []) + \
        ["noise_level"]
    if not isinstance(given, dict) or sorted(given) != sorted(keys):
        raise FitError("--kernel-parameters: %s: %s (expected an object with %s for kernel %s)"
                       % (where, _json_text(given), ", ".join(keys), name))
    scales = given["length_scale"]
    if name.startswith("ard"):
        if not isinstance(scales, list) or len(scales) != d:
            raise FitError("--kernel-parameters: %s.length_scale: %s (expected a list of %d "
                           "length scales, one per feature)" % (where, _json_text(scales), d))
    elif isinstance(scales, list):
        raise FitError("--kernel-parameters: %s.length_scale: a list (expected one number for "
                       "kernel %s)" % (where, name))
    values = [given["constant"]] + ([given["alpha"]] if name == "rationalquadratic" else [])
    values += (scales if isinstance(scales, list) else [scales]) + [given["noise_level"]]
    for v in values:
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not v > 0 or \
                not math.isfinite(v):
            raise FitError("--kernel-parameters: %s: %s (expected positive finite numbers)"
                           % (where, _json_text(v)))
    return [float(v) for v in values]


def _json_text(value):
    import json
    return json.dumps(value)


def _gp(features, y, kernel, values=None):
    """A GaussianProcessRegressor on normalised targets and its
    hyperparameters (in the order of the kernel's theta): those given in
    `values`, or found by maximising the marginal likelihood and rounded to 3
    digits; the model is fitted with them fixed."""
    import warnings
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.gaussian_process import GaussianProcessRegressor
    if values is None:
        with warnings.catch_warnings():
            # Length scales of features without information run to their bound.
            warnings.simplefilter("ignore", ConvergenceWarning)
            gp = GaussianProcessRegressor(kernel=kernel, normalize_y=True, random_state=SEED)
            gp.fit(features, y)
        values = [float("%.3g" % v) for v in np.exp(gp.kernel_.theta)]
    kernel = kernel.clone_with_theta(np.log(np.array(values, dtype=np.float64)))
    gp = GaussianProcessRegressor(kernel=kernel, normalize_y=True, optimizer=None).fit(features, y)
    return gp, values


def gpr_model(training, targets, kernel, steps=(), pca=8, window=None, given=None, where=""):
    """One model of a GPR calibration (the file's layout), its fitted
    GaussianProcessRegressor per target, on the training spectra, and their
    hyperparameters by target. given: hyperparameters by target, used as they
    are (the model's entry of --kernel-parameters, at `where`)."""
    from sklearn.decomposition import PCA
    n = training.spectra.shape[1]
    start, end = window or training.window
    if not 1 <= start <= end <= n:
        raise FitError("--window: %d:%d outside the spectrum (expected 1 <= start <= end <= %d)"
                       % (start, end, n))
    settings = {"window_start": start, "window_end": end, "derivative_order": 0, "derivative": 0,
                "min_max_scaling": 0, "standardisation": 0, "baseline_removal": 0,
                "unit_length": 0, "projection": 0}
    for step in steps:
        if step in ("derivative", "second_derivative"):
            settings["derivative"] = 1
            settings["derivative_order"] = 1 if step == "derivative" else 2
        else:
            settings[step] = 1
    if pca:
        windows = preprocess(settings, training.spectra)
        components = min(pca, windows.shape[0], windows.shape[1])
        p = PCA(n_components=components, svd_solver="full").fit(windows)
        settings.update(projection=1, projection_input_count=end - start + 1,
                        projection_center=[float(v) for v in p.mean_],
                        projection_loadings=[[float(v) for v in row] for row in p.components_.T])
    features = preprocess(settings, training.spectra)
    d = features.shape[1]
    out_targets, models, hyper = [], {}, {}
    for name, y in targets:
        if given is not None:
            if name not in given:
                raise FitError("--kernel-parameters: %s.targets: no %s (expected the "
                               "hyperparameters of targets %s)" % (
                                   where, name, ", ".join(n for n, _ in targets)))
            values = _given_values(kernel, d, given[name], "%s.targets.%s" % (where, name))
        else:
            values = None
        gp, values = _gp(features, y, _kernel(kernel, d), values)
        hyper[name] = _hyperparameters(kernel, values)
        mean, std = float(gp._y_train_mean), float(gp._y_train_std)
        out_targets.append({"name": name, "alpha": [float(a) for a in np.ravel(gp.alpha_)],
                            "beta": [], "kernel_parameters": _kernel_parameters(kernel, gp.kernel_),
                            "milligram_slope": std, "milligram_intercept": mean,
                            "percentage_slope": std, "percentage_intercept": mean})
        models[name] = gp
    model = {"input_count": n, "training_count": len(training), "feature_count": d,
             "training_inputs": [[float(v) for v in row] for row in features],
             "basis_function": "none", "basis_count": 0, "kernel": kernel,
             "target_count": len(out_targets), "targets": out_targets,
             "preprocessing": settings}
    return model, models, hyper


# The constituent models of a GPR fit by default: three kernels on three
# preprocessings, averaged by the library (as the example calibration does).
DEFAULT_MODELS = (("ardsquaredexponential", ("standardisation",)),
                  ("matern52", ("derivative", "unit_length")),
                  ("rationalquadratic", ("baseline_removal", "min_max_scaling")))


def fit_gpr(training, models=DEFAULT_MODELS, pca=10, window=None,
            total_kernel="squaredexponential", default_oil=None, kernel_parameters=None):
    """The gpr_calibration of a GPR calibration (percentage domain: protein
    and oil of the dry matter, moisture of the whole; total milligrams when
    the composition gives the milligrams in the beam), the fitted models
    (per constituent model, then the total model, its regressors by target)
    and {"kernel_parameters": the hyperparameters used, as a document of
    --kernel-parameters}: one constituent model per (kernel, preprocessing
    steps) of `models`. kernel_parameters: such a document (as read from
    --kernel-parameters): the hyperparameters are taken from it and not
    searched."""
    if total_kernel not in KERNELS:
        raise FitError("--total-kernel: %s (expected one of %s)" % (total_kernel,
                                                                    ", ".join(KERNELS)))
    for kernel, steps in models:
        if kernel not in KERNELS:
            raise FitError("--model: kernel %s (expected one of %s)" % (kernel, ", ".join(KERNELS)))
        for step in steps:
            if step not in STEPS:
                raise FitError("--model: preprocessing step %s (expected %s)"
                               % (step, ", ".join(STEPS)))
    if not models:
        raise FitError("--model: none (expected at least one constituent model)")
    if len(training) < 3:
        raise FitError("%s: too few training samples for a Gaussian process (expected at least "
                       "3, found %d)" % (training.files[0], len(training)))
    targets = [("protein", training.dry("protein")), ("moisture", training.moisture())]
    if default_oil is None:
        targets.append(("oil", training.dry("oil")))
    mass = training.milligrams_in_beam(need=False)
    given = _given_models(kernel_parameters, models, total_kernel if mass is not None else None)
    constituent_models, fitted = [], []
    table = {"format": KERNEL_PARAMETERS_FORMAT, "format_version": 1,
             "constituent_models": [], "total_models": []}
    for i, (kernel, steps) in enumerate(models):
        where = "constituent_models[%d]" % i
        model, gps, hyper = gpr_model(training, targets, kernel, steps, pca, window,
                                      given and given[where], where)
        constituent_models.append(model)
        fitted.append(gps)
        table["constituent_models"].append({"kernel": kernel, "steps": list(steps),
                                            "targets": hyper})
    total_models = []
    if mass is not None:
        where = "total_models[0]"
        total, total_fit, hyper = gpr_model(training, [("total", mass)], total_kernel, (),
                                            min(pca, 6) if pca else 0, window,
                                            given and given[where], where)
        total_models.append(total)
        fitted.append(total_fit)
        table["total_models"].append({"kernel": total_kernel, "steps": [], "targets": hyper})
    features = max(m["feature_count"] for m in constituent_models + total_models)
    constituents = [{"name": c, "bias_slope": 1.0, "bias_intercept": 0.0,
                     "moisture_basis": training.bases.get(c, ("wet", 0.0))[0],
                     "fixed_moisture": training.bases.get(c, ("wet", 0.0))[1]}
                    for c in CONSTITUENTS]
    if default_oil is None:
        default_oil = (float(training.template.default_oil)
                       if isinstance(training.template, GprCalibration) else 2.0)
    calibration = {"max_feature_count": features, "domain": "percentage",
                   "default_oil": float(default_oil),
                   "total_model_count": len(total_models), "total_models": total_models,
                   "constituent_model_count": len(constituent_models),
                   "constituent_models": constituent_models, "constituents": constituents}
    return calibration, fitted, {"kernel_parameters": table}


KERNEL_PARAMETERS_FORMAT = "orvane/kernel-parameters"


def read_kernel_parameters(text):
    """The document of --kernel-parameters: JSON text (starting with "{") or
    the path of a file holding it."""
    import json
    where = "--kernel-parameters"
    if not text.lstrip().startswith("{"):
        where = "--kernel-parameters: %s" % text
        try:
            with open(text, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            raise FitError("%s: cannot be read (%s)" % (where, e.strerror or e)) from None
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise FitError("%s: not JSON (%s)" % (where, e)) from None
    if not isinstance(doc, dict) or doc.get("format", KERNEL_PARAMETERS_FORMAT) != \
            KERNEL_PARAMETERS_FORMAT:
        raise FitError("%s: not a kernel-parameters document (expected an object with "
                       "\"format\": \"%s\")" % (where, KERNEL_PARAMETERS_FORMAT))
    return doc


def _given_models(doc, models, total_kernel):
    """{"constituent_models[i]" / "total_models[0]": hyperparameters by
    target} of a --kernel-parameters document that matches the models."""
    if doc is None:
        return None
    out = {}
    wanted = [("constituent_models", list(models))]
    wanted.append(("total_models", [(total_kernel, ())] if total_kernel else []))
    for key, expected in wanted:
        entries = doc.get(key, None if expected else [])
        if not isinstance(entries, list) or len(entries) != len(expected):
            raise FitError("--kernel-parameters: %s: %s (expected a list of %d models: %s)" % (
                key, "missing" if entries is None else "%s entries" % (
                    len(entries) if isinstance(entries, list) else "no list of"),
                len(expected), ", ".join("%s:%s" % (k, ",".join(s)) for k, s in expected)
                or "none"))
        for i, ((kernel, steps), entry) in enumerate(zip(expected, entries)):
            where = "%s[%d]" % (key, i)
            if not isinstance(entry, dict) or entry.get("kernel") != kernel or \
                    entry.get("steps", []) != list(steps) or \
                    not isinstance(entry.get("targets"), dict):
                raise FitError("--kernel-parameters: %s: not the model %s:%s (expected its "
                               "kernel, steps and targets)" % (where, kernel, ",".join(steps)))
            out[where] = entry["targets"]
    return out


# ---- The calibration file ----------------------------------------------------

def _number(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    value = float(value)
    if math.isnan(value):
        return '"NaN"'
    if math.isinf(value):
        return '"Infinity"' if value > 0 else '"-Infinity"'
    return repr(value)


def to_json(value, indent=0):
    """JSON with objects indented and rows of numbers on one line; doubles
    in the shortest form that reads back to the same bits."""
    import json
    pad, inner = "  " * indent, "  " * (indent + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = ['%s%s: %s' % (inner, json.dumps(k), to_json(v, indent + 1)) for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, (list, tuple)):
        if not value:
            return "[]"
        if all(not isinstance(v, (dict, list, tuple)) for v in value):
            return "[" + ", ".join(json.dumps(v) if isinstance(v, str) else _number(v)
                                   for v in value) + "]"
        return "[\n" + ",\n".join(inner + to_json(v, indent + 1) for v in value) + "\n" + pad + "]"
    return json.dumps(value) if isinstance(value, str) else _number(value)


class Fit:
    """A fitted calibration: the file's document, the scikit-learn models by
    target name and what the fit chose."""

    def __init__(self, document, models, training, info):
        self.document = document
        self.models = models
        self.training = training
        self.info = info

    def text(self):
        return to_json(self.document) + "\n"

    def features(self, spectra, model=0):
        """GPR: the feature rows of model `model` (the constituent models in
        order, then the total model) for rows of spectra."""
        g = self.document["gpr_calibration"]
        return preprocess((g["constituent_models"] + g["total_models"])[model]["preprocessing"],
                          spectra)

    def write(self, path, validate=None, composition=None, jobs=1):
        """Writes the file in one step after the host accepted it (and after
        the validation sessions were evaluated with it); nothing is written
        on an error. Returns the Validation or None."""
        from ..files import check_calibration
        directory = os.path.dirname(os.path.abspath(path))
        temporary = os.path.join(directory, ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
        try:
            with open(temporary, "w", encoding="utf-8", newline="") as f:
                f.write(self.text())
                f.flush()
                os.fsync(f.fileno())
            problem = check_calibration(temporary)
            if problem is not None:
                raise FitError("orvane: the fitted calibration is not accepted: %s" % problem)
            result = None
            if validate:
                from .validation import validate as run_validation
                result = run_validation(validate, composition or self.training.composition,
                                        calibration=temporary, jobs=jobs)
            os.replace(temporary, path)
            if result is not None:
                import dataclasses
                result = dataclasses.replace(result, calibrations=(os.fspath(path),))
            return result
        finally:
            if os.path.exists(temporary):
                os.remove(temporary)


def fit(training, composition, method="sbc", calibration=None, jobs=1, regression="pls",
        folds=5, max_components=20, models=DEFAULT_MODELS, pca=10, window=None, default_oil=None,
        description=None, kernel_parameters=None, total_kernel="squaredexponential"):
    """Fits a calibration on training session files (or a TrainingSet).
    kernel_parameters (gpr): a document of --kernel-parameters (or its JSON
    text or file path): the hyperparameters, used without searching."""
    if method not in ("sbc", "gpr"):
        raise FitError("--method: %s (expected \"sbc\" or \"gpr\")" % method)
    if kernel_parameters is not None:
        if method != "gpr":
            raise FitError("--kernel-parameters: for --method gpr only")
        if not isinstance(kernel_parameters, dict):
            kernel_parameters = read_kernel_parameters(os.fspath(kernel_parameters))
    if not isinstance(training, TrainingSet):
        if isinstance(training, (str, os.PathLike)):
            training = [training]
        training = training_set([os.fspath(p) for p in training], composition, calibration, jobs)
    n = training.spectra.shape[1]
    if not np.all(np.isfinite(training.spectra)):
        rows = np.where(~np.all(np.isfinite(training.spectra), axis=1))[0]
        raise FitError("%s: sample %s: its vendral spectrum is not finite (a dark or saturated "
                       "scan?); leave it out of the training" % (training.files[rows[0]],
                                                                 training.names[rows[0]]))
    doc = {"format": "orvane/calibration", "format_version": 1,
           "description": description or "%s calibration fitted by python3 -m orvane fit on %d "
           "training samples" % ("Linear" if method == "sbc" else "Gaussian-process", len(training)),
           "method": method, "pixel_count": n,
           "calibration_axis": [float(v) for v in training.calibration_axis]}
    if method == "sbc":
        constituents, models, info = fit_sbc(training, regression, folds, max_components)
        doc.update(constituent_count=len(constituents), sbc_constituents=constituents)
    else:
        if window is None:
            window = training.window
        g, models, info = fit_gpr(training, models, pca, window, total_kernel=total_kernel,
                                  default_oil=default_oil, kernel_parameters=kernel_parameters)
        doc.update(constituent_count=4, gpr_calibration=g)
    return Fit(doc, models, training, info)


# ---- The command -------------------------------------------------------------

def add_arguments(p):
    p.add_argument("files", nargs="+", metavar="TRAINING",
                   help="training session or sample files (or directories of them)")
    p.add_argument("--method", required=True, choices=("sbc", "gpr"))
    p.add_argument("--composition", required=True, help="reference values of the training samples")
    p.add_argument("-o", "--output", required=True, help="the calibration file to write")
    p.add_argument("--validate", nargs="+", metavar="SESSION",
                   help="evaluate these sessions with the fitted calibration against the "
                        "composition (--validation-composition, else the training one)")
    p.add_argument("--validation-composition", metavar="K")
    p.add_argument("--calibration", help="template (axis, constituents, bases) and scan "
                                         "screening in place of the training sessions' own")
    p.add_argument("--regression", choices=("pls", "ridge"), default="pls", help="sbc only")
    p.add_argument("--folds", type=int, default=5, help="cross-validation folds (sbc)")
    p.add_argument("--max-components", type=int, default=20, help="PLS components at most")
    p.add_argument("--model", action="append", metavar="KERNEL[:STEP,...]",
                   help="gpr: one constituent model, its kernel (%s) and preprocessing steps "
                        "(%s); repeated for several models, averaged by the library "
                        "(default: %s)" % (", ".join(KERNELS), ", ".join(STEPS), " ".join(
                            "%s:%s" % (k, ",".join(s)) for k, s in DEFAULT_MODELS)))
    p.add_argument("--pca", type=int, default=10, help="gpr: PCA components (0: the feature "
                                                      "window itself)")
    p.add_argument("--window", help="gpr: START:END, values of the spectrum counted from 1 "
                                    "(default: the instrument's evaluation window)")
    p.add_argument("--total-kernel", default="squaredexponential", metavar="KERNEL",
                   help="gpr: the kernel of the total-milligram model (default: "
                        "squaredexponential)")
    p.add_argument("--default-oil", type=float, help="gpr: dry-basis oil %% with no oil model")
    p.add_argument("--kernel-parameters", metavar="FILE|JSON",
                   help="gpr: the hyperparameters of every model, used as given (no search); "
                        "the document --kernel-parameters-out writes")
    p.add_argument("--kernel-parameters-out", metavar="FILE",
                   help="gpr: also write the hyperparameters used (searched or given)")
    p.add_argument("--jobs", "-j", type=int, default=1)


def fit_command(args):
    models = DEFAULT_MODELS
    if args.model:
        models = []
        for text in args.model:
            kernel, _, steps = text.partition(":")
            models.append((kernel, tuple(s for s in steps.split(",") if s)))
    window = None
    if args.window:
        try:
            start, end = (int(v) for v in args.window.split(":"))
        except ValueError:
            raise FitError("--window: %s (expected START:END)" % args.window) from None
        window = (start, end)
    if args.pca < 0:
        raise FitError("--pca: %d (expected 0 or more components)" % args.pca)
    if args.kernel_parameters_out and args.method != "gpr":
        raise FitError("--kernel-parameters-out: for --method gpr only")
    given = read_kernel_parameters(args.kernel_parameters) if args.kernel_parameters else None
    result = fit(args.files, args.composition, args.method, calibration=args.calibration,
                 jobs=args.jobs, regression=args.regression, folds=args.folds,
                 max_components=args.max_components, models=models, pca=args.pca, window=window,
                 default_oil=args.default_oil, kernel_parameters=given,
                 total_kernel=args.total_kernel)
    validation = None
    if args.validate:
        validation = result.write(args.output, validate=args.validate,
                                  composition=args.validation_composition, jobs=args.jobs)
    else:
        result.write(args.output)
    if args.kernel_parameters_out:
        from .._output import write_atomically
        try:
            write_atomically(args.kernel_parameters_out,
                             to_json(result.info["kernel_parameters"]) + "\n")
        except OSError as e:
            raise FitError("--kernel-parameters-out: cannot write %s (%s)"
                           % (args.kernel_parameters_out, e.strerror or e)) from None
    flagged = result.training.flagged
    sys.stderr.write("orvane: wrote %s (%s, %d training samples%s%s)\n" % (
        args.output, args.method, len(result.training),
        "; %d of them raised codes and were used all the same: %s" % (
            len(flagged), " ".join(flagged)) if flagged else "",
        "".join("; %s: %s" % (k, ", ".join("%s %s" % (a, _short(b)) for a, b in v.items()))
                for k, v in result.info.items()) if args.method == "sbc" else ""))
    if validation is not None:
        sys.stdout.write(validation.to_table())
    return 0


def _short(v):
    return "%.4g" % v if isinstance(v, float) else str(v)
