#!/usr/bin/python3
"""Writes examples/data/: a simulated grain analyser and what it recorded.

Run:  /usr/bin/python3 tools/gen_example_data.py [--check | --search | --help]

The files (their formats are described in docs/file-formats.md):
  session.json          a flow session: instrument, limits, reference
                        measurement and 20 wheat and barley samples
  archive/*.json        four later samples of the same session, one file each
  calibration_sbc.json  a linear ("sbc") calibration
  calibration_gpr.json  a Gaussian-process ("gpr") calibration
  benchtop.json         a benchtop run: one wheat sample measured 8 times
  diagnostics.json      the instrument diagnostics of the same analyser
  composition.json      the known composition of every simulated sample, on
                        the bases the calibrations report

Physics of the simulation
-------------------------
Detector. 100 silicon pixels between about 850 and 1048 nm; pixel p sits at
  lambda(p) = 850.3 + 2.004 p - 1.2e-4 p^2 nm (a grating with slight
  non-linearity). The calibrations were made on a master instrument whose
  pixels sit elsewhere (849.8 + 2 p - 0.8e-4 p^2 nm) and use their own axis
  (852 + 1.96 k nm); every spectrum is resampled onto it.
Lamp and detector response. A tungsten-halogen lamp radiates as a black body
  at 2900 K (Planck's law); the silicon response falls towards its band gap
  at 1100 nm, the grating's efficiency peaks near 920 nm, and each pixel has
  a fixed gain error of 0.4 % (photo-response non-uniformity). The reference
  measurement looks through the empty cell: about 42000 counts at the peak.
Dark current. An offset of 1050 counts, a fixed pattern of 8 counts per
  pixel, and a thermal part of 40 counts at 25 C that doubles every 4.9 C of
  detector temperature (hardware reading 0).
Noise. Read noise of 3 counts plus shot noise: 40 counts per detected
  photo-electron cluster, so the variance is 9 + signal / 40 counts^2.
Grain. A kernel layer in the cell is a diffusing slab. Kubelka-Munk theory
  gives its transmittance from the absorption K and scattering S of the
  layer: T = b / (a sinh(b S) + b cosh(b S)), a = 1 + K / S, b = sqrt(a^2 - 1).
  K is the sum over the constituents of milligrams in the beam times their
  absorption per milligram: Gaussian bands of the third-overtone region
  (water O-H near 970 nm, oil C-H near 928 and 1040 nm, protein N-H near
  1020 nm, starch C-H and O-H near 905 and 985 nm) plus a weak flat part.
  S grows with the milligrams in the beam, falls with wavelength as
  lambda^-1.2, and carries a grain factor: barley's husk scatters 12 % more
  than wheat, and kernels differ by 6 % from sample to sample. For a weak
  absorber T ~ 1 / (1 + S + K ...), so the vendral spectrum
  (reference - dark) / (sample - dark) - 1 = 1 / T - 1 grows nearly in
  proportion to the milligrams of each constituent: that is why a linear
  model on the vendral spectrum predicts milligrams.
Flow. The grain moves through the cell, so each scan sees a slightly
  different layer: 4 % more or less grain and 1 % more or less scatter. A scan
  that catches an air gap sees a fifth of the grain; a cosmic ray adds a
  spike of several thousand counts to one pixel of one scan.
Composition. Wheat: protein 9.5-15.5 %, moisture 10-16.5 %, oil 1.5-2.4 %;
  barley: protein 8.5-13.5 %, moisture 10.5-17 %, oil 1.9-3 %; carbohydrate is
  the rest (wet basis, the share of the whole sample). 300-460 mg in the beam.

Calibrations
------------
A separate training set (300 samples measured on the master instrument) is
written as a session and a composition file (tools/write_training_set.py
writes the same files), and the calibrations are fitted on it by the
package's own command, `python3 -m orvane fit` (docs/calibration.md gives
both command lines): the library evaluates every training sample as it
evaluates any (mean of the accepted scans, vendral spectrum, smoothing
spline onto the calibration axis), and
  "sbc": per constituent, ridge regression (alpha by cross-validation) of the
    milligrams in the beam on the resampled vendral spectrum, then the first
    percentage correction by least squares (options FIT_SBC);
  "gpr": scikit-learn Gaussian processes on the library's preprocessing and a
    PCA projection onto 10 components: three constituent models predicting
    percentages (protein and oil of the dry matter, moisture of the whole),
    averaged by the library, and one total-milligram model (options FIT_GPR).
    The hyperparameters were found by the same command maximising the
    marginal likelihood (--search does it again and rewrites
    tools/example_kernel_parameters.json); the models are fitted with them
    given, so the output does not depend on where the search ends on this
    processor.
The fits need the built library (ORVANE_LIBRARY and ORVANE_HOST_LIBRARY, or
build/release as the package looks for it).

Determinism: a fixed seed, single-threaded BLAS, fixed hyperparameters, model
numbers written as the fit writes them and detector counts with 2 decimals.
--check compares the fitted models within the tolerances stated in main() (a
fit amplifies the last-bit differences between processors). The script checks
its own output: it evaluates every example sample with the ported pipeline and
fails when a prediction is far from the known composition.
"""
import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"
os.environ["MKL_NUM_THREADS"] = "1"

import math  # noqa: E402
import sys  # noqa: E402

import json  # noqa: E402
import tempfile  # noqa: E402
import types  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated import ROOT, Tolerance, arguments, checking, emit  # noqa: E402

# The package writes every file in one layout: objects indented, rows of
# numbers on one line, doubles in the shortest form that reads back.
sys.path.insert(0, str(ROOT / "python"))
from orvane.calibration.fitting import to_json  # noqa: E402

SEED = 20241222
N = 100                      # pixels
CONSTITUENTS = ["protein", "moisture", "carbohydrate", "oil"]
FIRST_PIXEL, LAST_PIXEL = 4, 97  # the evaluation window, pixels counted from 1
LAMBDA = 0.98                # smoothing of the resampling spline
FLOW_FACTOR = 0.03           # flow rate (t/h) per milligram in the beam
SCANS = 10                   # sample scans per measurement
REFERENCE_SCANS = 8


def pixel_axis(offset, gain, curvature):
    p = np.arange(N, dtype=float)
    return offset + gain * p + curvature * p * p


UNIT_AXIS = pixel_axis(850.3, 2.004, -1.2e-4)
MASTER_AXIS = pixel_axis(849.8, 2.0, -0.8e-4)
CALIBRATION_AXIS = 852.0 + 1.96 * np.arange(N, dtype=float)


# ---- The instrument -------------------------------------------------------

class Instrument:
    """Lamp, detector response and dark current of one analyser."""

    def __init__(self, axis, rng, peak_counts=42000.0):
        self.axis = axis
        lam = axis * 1e-9
        hc_k = 6.62607015e-34 * 2.99792458e8 / 1.380649e-23
        planck = lam ** -5 / np.expm1(hc_k / (lam * 2900.0))
        silicon = 0.75 * (1.0 - np.exp(-(1100.0 - axis) / 55.0))
        grating = 1.0 - 0.5 * ((axis - 920.0) / 250.0) ** 2
        prnu = 1.0 + 0.004 * rng.standard_normal(N)
        response = planck * silicon * grating * prnu
        self.light = peak_counts * response / response.max()
        self.dark_pattern = 1050.0 + 8.0 * rng.standard_normal(N)

    def dark(self, detector_temperature):
        thermal = 40.0 * 2.0 ** ((detector_temperature - 25.0) / 4.9)
        return self.dark_pattern + thermal

    @staticmethod
    def noisy(signal, dark, rng):
        variance = 9.0 + np.maximum(signal - dark, 0.0) / 40.0
        return signal + np.sqrt(variance) * rng.standard_normal(signal.shape)


def band(axis, centre, width, strength):
    return strength * np.exp(-0.5 * ((axis - centre) / width) ** 2)


def absorption_per_mg(axis):
    """Absorption of one milligram of each constituent in the beam."""
    flat = 1.0e-4
    return {
        "protein": flat + band(axis, 1020, 18, 2.1e-3) + band(axis, 910, 14, 1.0e-3)
        + band(axis, 980, 25, 0.6e-3),
        "moisture": flat + band(axis, 970, 16, 4.8e-3) + band(axis, 1045, 30, 1.6e-3),
        "carbohydrate": flat + band(axis, 985, 22, 0.55e-3) + band(axis, 905, 18, 0.4e-3)
        + band(axis, 1035, 25, 0.45e-3),
        "oil": flat + band(axis, 928, 9, 6.0e-3) + band(axis, 1040, 12, 3.5e-3)
        + band(axis, 1012, 10, 1.2e-3),
    }


def transmittance(axis, milligrams, scatter_factor):
    """Kubelka-Munk transmittance of the grain layer."""
    per_mg = absorption_per_mg(axis)
    K = sum(milligrams[c] * per_mg[c] for c in CONSTITUENTS)
    total = sum(milligrams.values())
    S = 0.0055 * total * scatter_factor * (axis / 1000.0) ** -1.2
    a = 1.0 + K / S
    b = np.sqrt(a * a - 1.0)
    return b / (a * np.sinh(b * S) + b * np.cosh(b * S))


class Grain:
    def __init__(self, kind, rng):
        self.kind = kind
        if kind == "wheat":
            p, m, o, g = rng.uniform(9.5, 15.5), rng.uniform(10, 16.5), rng.uniform(1.5, 2.4), 1.0
        else:
            p, m, o, g = rng.uniform(8.5, 13.5), rng.uniform(10.5, 17), rng.uniform(1.9, 3.0), 1.12
        self.wet = {"protein": p, "moisture": m, "oil": o, "carbohydrate": 100.0 - p - m - o}
        self.scatter = g * (1.0 + 0.06 * rng.standard_normal())
        self.mass = rng.uniform(300.0, 460.0)

    def milligrams(self, mass):
        return {c: mass * self.wet[c] / 100.0 for c in CONSTITUENTS}


class Hardware:
    """Six readings (detector and lamp-housing temperatures, lamp voltage,
    supply voltage, two cell motor currents) and the kernel thermometers."""

    def __init__(self, rng, detector=25.0, kernel=None, ambient=21.0):
        self.readings = [detector + 0.1 * rng.standard_normal(),
                         5.0 + 0.003 * rng.standard_normal(),
                         42.0 + 0.5 * rng.standard_normal(),
                         12.1 + 0.02 * rng.standard_normal(),
                         0.8 + 0.02 * rng.standard_normal(),
                         0.8 + 0.02 * rng.standard_normal()]
        grain = ambient - 2.5 if kernel is None else kernel
        self.kernels = [ambient + 0.1 * rng.standard_normal()] + list(
            grain + 0.4 * rng.standard_normal(16))

    def to_json(self):
        out = {f"hw_reading_{i}": round(v, 4) for i, v in enumerate(self.readings)}
        out["kernel_temperatures"] = [round(t, 2) for t in self.kernels]
        return out


def reference_scans(instrument, hardware, rng, count=REFERENCE_SCANS):
    dark_level = instrument.dark(hardware.readings[0])
    dark = [Instrument.noisy(dark_level, dark_level, rng) for _ in range(count)]
    light = [Instrument.noisy(dark_level + instrument.light * (1 + 0.0005 * rng.standard_normal()),
                              dark_level, rng) for _ in range(count)]
    return np.array(dark), np.array(light)


def sample_scans(instrument, grain, hardware, rng, count=SCANS, air_gap=None, spike=None,
                 lamp_voltage=None):
    dark_level = instrument.dark(hardware.readings[0])
    # A halogen lamp's output grows with about the 3.4th power of its voltage.
    brightness = 1.0
    if lamp_voltage is not None:
        hardware.readings[1] = lamp_voltage
        brightness = (lamp_voltage / 5.0) ** 3.4
    scans = []
    for k in range(count):
        mass = grain.mass * (1.0 + 0.04 * rng.standard_normal())
        if k == air_gap:
            mass *= 0.2
        scatter = grain.scatter * (1.0 + 0.01 * rng.standard_normal())
        t = transmittance(instrument.axis, grain.milligrams(mass), scatter)
        lamp = brightness * (1.0 + 0.0005 * rng.standard_normal())
        scan = Instrument.noisy(dark_level + instrument.light * lamp * t, dark_level, rng)
        if spike is not None and k == spike[0]:
            scan[spike[1]] += spike[2]
        scans.append(scan)
    return np.array(scans)


def counts(values):
    return [round(float(v), 2) for v in values]


# ---- The library's evaluation, step by step ------------------------------

def vendral(reference, dark, sample):
    return (reference - dark) / (sample - dark) - 1.0


def cubic_spline_smooth(x, xnew, y, lam):
    """The library's smoothing spline (unit weights), evaluated on xnew."""
    x = [float(v) for v in x]
    xnew = [float(v) for v in xnew]
    y = [float(v) for v in y]
    n = len(x)
    mu = ((1.0 - lam) + (1.0 - lam)) / (lam * 3.0)
    h, r, f, p, q, u, v, w = ([0.0] * n for _ in range(8))
    a, b, c, d = ([0.0] * n for _ in range(4))
    h[0] = x[1] - x[0]
    r[0] = 3.0 / h[0]
    for i in range(1, n - 1):
        h[i] = x[i + 1] - x[i]
        r[i] = 3.0 / h[i]
        f[i] = -(r[i - 1] + r[i])
        p[i] = 2.0 * (x[i + 1] - x[i - 1])
        q[i] = ((y[i + 1] - y[i]) * 3.0) / h[i] - ((y[i] - y[i - 1]) * 3.0) / h[i - 1]
    for i in range(1, n - 1):
        u[i] = (r[i - 1] * r[i - 1] + f[i] * f[i] + r[i] * r[i]) * mu + p[i]
        v[i] = (f[i] * r[i] + r[i] * f[i + 1]) * mu + h[i]
        w[i] = mu * r[i] * r[i + 1]
    u[0] = 0.0
    v[1] = v[1] / u[1]
    w[1] = w[1] / u[1]
    for i in range(2, n - 1):
        u[i] = u[i] - u[i - 2] * w[i - 2] * w[i - 2] - u[i - 1] * v[i - 1] * v[i - 1]
        v[i] = (v[i] - u[i - 1] * v[i - 1] * w[i - 1]) / u[i]
        w[i] = w[i] / u[i]
    for i in range(2, n - 1):
        q[i] = q[i] - v[i - 1] * q[i - 1] - w[i - 2] * q[i - 2]
    for i in range(1, n - 1):
        q[i] = q[i] / u[i]
    q[n - 2] = q[n - 2] - v[n - 2] * q[n - 1]
    for i in range(n - 3, 0, -1):
        q[i] = q[i] - v[i] * q[i + 1] - w[i] * q[i + 2]
    d[0] = y[0] - mu * r[0] * q[1]
    d1 = y[1] - (f[1] * q[1] + r[1] * q[2]) * mu
    a[0] = q[1] / (3.0 * h[0])
    c[0] = (d1 - d[0]) / h[0] - h[0] * q[1] / 3.0
    r[0] = 0.0
    for j in range(1, n - 1):
        a[j] = (q[j + 1] - q[j]) / (3.0 * h[j])
        b[j] = q[j]
        c[j] = (q[j] + q[j - 1]) * h[j - 1] + c[j - 1]
        d[j] = y[j] - (r[j - 1] * q[j - 1] + f[j] * q[j] + r[j] * q[j + 1]) * mu

    def poly(j, t):
        return ((a[j] * t * t * t + b[j] * t * t) + t * c[j]) + d[j]

    out = list(y)
    out[0] = poly(1, xnew[0] - x[1])
    out[n - 1] = poly(n - 2, xnew[n - 1] - x[n - 2])
    s = 0
    for k in range(1, n - 1):
        value = xnew[k]
        for j in range(s, n - 1):
            if x[j] <= value < x[j + 1]:
                out[k] = poly(j, value - x[j])
                s = j
                break
            if value < x[0]:
                out[k] = poly(1, value - x[1])
                s = 0
                break
            if value >= x[n - 1]:
                out[k] = poly(n - 2, value - x[n - 2])
                s = n - 2
                break
    return np.array(out)


def resampled_vendral(axis, reference, dark, sample):
    return cubic_spline_smooth(axis, CALIBRATION_AXIS, vendral(reference, dark, sample), LAMBDA)


def milligrams(constituent, v):
    """The milligrams of one constituent of a linear model (no fixed oil share)."""
    value = float(np.dot(constituent["coefficients"], v))
    if not math.isnan(constituent["milligram_slope"]):
        value *= constituent["milligram_slope"]
    if not math.isnan(constituent["milligram_intercept"]):
        value += constituent["milligram_intercept"]
    return value


def sbc_results(model, v):
    """Milligrams and reported percentages of a linear model, as the library
    computes them (names found by position here: the model is in order)."""
    mg = [milligrams(c, v) for c in model]
    total = sum(mg)
    m, k = 1, 2
    raw = [mg[i] / (total - mg[m]) * 100.0 for i in range(4)]
    raw[m] = mg[m] / total * 100.0
    pct = []
    for i, c in enumerate(model):
        value = raw[i]
        if not math.isnan(c["percentage_slope"]):
            value *= c["percentage_slope"]
        if not math.isnan(c["percentage_intercept"]):
            value += c["percentage_intercept"]
        pct.append(value)
    u = pct[m]
    wet = [(100.0 - u) / 100.0 * pct[i] if i != m else u for i in range(4)]
    wet[k] = 100.0
    for i in range(4):
        if i != k:
            wet[k] -= wet[i]
    reported = []
    for i, c in enumerate(model):
        if c["moisture_basis"] == "wet":
            reported.append(wet[i])
        else:
            reported.append((100.0 - c["fixed_moisture"]) * wet[i] / (100.0 - wet[m]))
    return total, reported


def first_derivative(y):
    n = len(y)
    t = np.zeros(n)
    for i in range(2, n - 2):
        t[i] = ((8 * y[i + 1] - y[i + 2]) - 8 * y[i - 1]) + y[i - 2]
    t[0] = (y[1] - y[0]) * 12
    t[1] = (y[2] - y[1]) * 12
    t[n - 2] = (y[n - 2] - y[n - 3]) * 12
    t[n - 1] = (y[n - 1] - y[n - 2]) * 12
    return t / 12.0


def preprocess(settings, spectrum):
    """The library's GPR preprocessing: the fixed order of its steps."""
    x = np.array(spectrum, dtype=float)
    lo, hi = settings["window_start"] - 1, settings["window_end"]
    if settings.get("derivative") == 1 and settings.get("derivative_order") == 1:
        x = first_derivative(x)
    if settings.get("baseline_removal") == 1:
        x = x - x[lo:hi].min()
    if settings.get("min_max_scaling") == 1:
        a, b = x[lo:hi].min(), x[lo:hi].max()
        x = (x - a) / (b - a)
    if settings.get("standardisation") == 1:
        x = (x - x[lo:hi].mean()) / x[lo:hi].std(ddof=1)
    if settings.get("unit_length") == 1:
        x = x / math.sqrt(float(np.sum(x[lo:hi] ** 2)))
    if settings.get("projection") == 1:
        p = settings["projection_input_count"]
        window = x[lo:lo + p] - np.array(settings["projection_center"])
        return window @ np.array(settings["projection_loadings"])
    return x[lo:hi]


# ---- Simulated measurements -----------------------------------------------

def measure(instrument, grain, hardware, reference, rng, **faults):
    scans = sample_scans(instrument, grain, hardware, rng, **faults)
    dark, light = reference
    return scans, resampled_vendral(instrument.axis, light.mean(0), dark.mean(0), scans.mean(0))


class Training:
    """The training set: 300 samples measured on the master instrument."""

    def __init__(self, master, hardware, reference, samples):
        self.master = master
        self.hardware = hardware
        self.reference = reference      # (dark scans, reference scans)
        self.samples = samples          # (Grain, scans) in measuring order


def training_set(rng, count=300):
    """The training set and the screening vectors of two scans of each of
    its samples (for the scan screening's limits)."""
    master = Instrument(MASTER_AXIS, rng, peak_counts=40000.0)
    hardware = Hardware(rng)
    reference = reference_scans(master, hardware, rng)
    dark, light = reference
    samples, screens = [], []
    for i in range(count):
        grain = Grain("wheat" if i % 2 == 0 else "barley", rng)
        scans, _ = measure(master, grain, hardware, reference, rng)
        samples.append((grain, scans))
        for s in scans[:2]:
            screens.append(screening_vector(resampled_vendral(
                master.axis, light.mean(0), dark.mean(0), s)))
    return Training(master, hardware, reference, samples), np.array(screens)


def screening_vector(v):
    """Every second pixel of the window, scaled to 0..1 (the scan screening)."""
    f = FIRST_PIXEL - 1
    h = (LAST_PIXEL - FIRST_PIXEL) // 2
    s = np.array([v[f + 2 * j] for j in range(h + 1)])
    return (s - s.min()) / (s.max() - s.min())


# Reporting bases: protein at 12 % moisture, moisture and carbohydrate as
# they are (wet), oil of the dry matter.
BASES = {"protein": ("fixed", 12.0), "moisture": ("wet", 0.0),
         "carbohydrate": ("wet", 0.0), "oil": ("dry", 0.0)}


def reported_truth(grain):
    out = {}
    for c in CONSTITUENTS:
        basis, fixed = BASES[c]
        if basis == "wet":
            out[c] = grain.wet[c]
        else:
            out[c] = grain.wet[c] * (100.0 - fixed) / (100.0 - grain.wet["moisture"])
    return out


# ---- Calibrations ---------------------------------------------------------

def sig(value, digits=12):
    return float(f"{value:.{digits}g}")


# The example calibrations are made by the package's own fitting command,
# `python3 -m orvane fit`, on the training set written as a session and a
# composition file (write_training_files; tools/write_training_set.py writes
# the same files): the library computes the training spectra from the
# recorded scans as it does for every sample. docs/calibration.md gives the
# two command lines; these are their options.
FIT_SBC = ["--method", "sbc", "--regression", "ridge"]
# The Gaussian processes' hyperparameters were found by the same command
# (maximising the marginal likelihood, rounded to 3 digits) and are kept in
# tools/example_kernel_parameters.json: the search ends at other points on
# other processors (numpy's exp and the C library differ in the last bits,
# and along the length scales of features that carry no information the
# likelihood is flat), so the models are fitted with them given. --search
# runs the search again and rewrites that file.
KERNEL_PARAMETERS = "tools/example_kernel_parameters.json"
FIT_GPR = ["--method", "gpr", "--pca", "10", "--total-kernel", "ardsquaredexponential"]

# The reporting bases of the calibrations.
TEMPLATE_MILLIGRAMS = {"protein": 45.0, "moisture": 50.0, "carbohydrate": 280.0}


def template_calibration():
    """The calibration of the training session: a placeholder that predicts a
    typical composition (no coefficients; oil a fixed share of 2 %). The fit
    takes from it the calibration axis, the constituents and their reporting
    bases; its milligrams pass the milligram test of the scan screening, so
    every scan of a training sample enters its spectrum."""
    constituents = []
    for c in CONSTITUENTS:
        coefficients = [0.0] * N
        if c == "oil":
            coefficients[0] = 2.0    # absolute values summing to less than 10: a fixed share
        constituents.append({"name": c, "coefficients": coefficients, "milligram_slope": math.nan,
                             "milligram_intercept": TEMPLATE_MILLIGRAMS.get(c, math.nan),
                             "percentage_slope": math.nan, "percentage_intercept": math.nan,
                             "bias_slope": math.nan, "bias_intercept": math.nan,
                             "moisture_basis": BASES[c][0], "fixed_moisture": BASES[c][1]})
    return {"method": "sbc", "pixel_count": N,
            "calibration_axis": [sig(v) for v in CALIBRATION_AXIS],
            "constituent_count": len(constituents), "sbc_constituents": constituents}


def write_training_files(directory, training, limits, count=None):
    """directory/training.json (a session of the master instrument with the
    first `count` training samples, named train-001 ..., the scan screening
    off) and directory/composition.json (their known composition, on the
    bases the calibrations report, with the milligrams in the beam)."""
    dark, light = training.reference
    samples = training.samples[:count]
    limits = dict(limits, mahalanobis_screening=0)
    instrument = {"pixel_count": N, "pixel_axis": [sig(v) for v in MASTER_AXIS],
                  "first_pixel": FIRST_PIXEL, "last_pixel": LAST_PIXEL,
                  "window_pixel_count": LAST_PIXEL - FIRST_PIXEL + 1, "smoothing_lambda": LAMBDA}
    names = ["train-%03d" % (i + 1) for i in range(len(samples))]
    session = {
        "instrument": instrument, "calibration": template_calibration(), "limits": limits,
        "reference": {"reference_scan_count": len(dark), "dark_scans": [counts(s) for s in dark],
                      "reference_scans": [counts(s) for s in light],
                      "reference_hardware": training.hardware.to_json()},
        "samples": [sample_json(name, scans, training.hardware)
                    for name, (_, scans) in zip(names, samples)]}
    truths = [{"name": name, "grain": grain.kind, "milligrams_in_beam": round(grain.mass, 4),
               **{c: round(x, 6) for c, x in reported_truth(grain).items()}}
              for name, (grain, _) in zip(names, samples)]
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "training.json"), "w", encoding="utf-8") as f:
        f.write(document("orvane/session", "Training samples of the simulated master instrument",
                         session))
    with open(os.path.join(directory, "composition.json"), "w", encoding="utf-8") as f:
        f.write(document("orvane/composition",
                         "Known composition of the training samples: protein at 12 % moisture, "
                         "moisture and carbohydrate of the whole sample, oil of the dry matter",
                         {"samples": truths}))


def run_fit(directory, options, output):
    """Runs `python3 -m orvane fit` on the training files in directory; the
    package finds the library as always (ORVANE_LIBRARY, else the build tree
    build/release)."""
    import subprocess
    package = str(ROOT / "python")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    command = [sys.executable, "-m", "orvane", "fit", os.path.join(directory, "training.json"),
               "--composition", os.path.join(directory, "composition.json")] + options + [
               "-o", output]
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        sys.stderr.write("gen_example_data.py: the fit failed (the library must be built: "
                         "cmake --build build/release --target orvane orvane_host, or "
                         "ORVANE_LIBRARY and ORVANE_HOST_LIBRARY name it)\n")
        sys.exit(1)
    return done.stderr


def fit_calibrations(directory, search=False):
    """The texts of the two calibration files, as the fit writes them."""
    sbc_path = os.path.join(directory, "calibration_sbc.json")
    gpr_path = os.path.join(directory, "calibration_gpr.json")
    if search:
        return run_fit(directory, FIT_GPR + ["--kernel-parameters-out",
                                             str(ROOT / KERNEL_PARAMETERS)], gpr_path)
    run_fit(directory, FIT_SBC, sbc_path)
    run_fit(directory, FIT_GPR + ["--kernel-parameters", str(ROOT / KERNEL_PARAMETERS)], gpr_path)
    with open(sbc_path, encoding="utf-8") as f:
        sbc = f.read()
    with open(gpr_path, encoding="utf-8") as f:
        gpr = f.read()
    return sbc, gpr


def gpr_predict(model, target, v):
    f = preprocess(model["preprocessing"], v)
    X = np.array(model["training_inputs"])
    t = model["targets"][target]
    theta = t["kernel_parameters"]
    kind = model["kernel"]
    diff = X - f
    if kind.startswith("ard"):
        r2 = np.sum((diff / np.array(theta[:-1])) ** 2, axis=1)
        k = theta[-1] ** 2 * np.exp(-0.5 * r2)
    else:
        r = np.sqrt(np.sum(diff ** 2, axis=1))
        ell, sigma = theta[0], theta[-1]
        if kind == "matern52":
            s = math.sqrt(5) * r / ell
            k = sigma ** 2 * (1 + s + 5.0 / 3.0 * r ** 2 / ell ** 2) * np.exp(-s)
        elif kind == "rationalquadratic":
            k = sigma ** 2 * (1 + r ** 2 / (2 * theta[1] * ell ** 2)) ** -theta[1]
        else:
            k = sigma ** 2 * np.exp(-0.5 * r ** 2 / ell ** 2)
    return float(np.dot(t["alpha"], k))


def gpr_results(gpr, v):
    """The percentage-domain results (three models: no model is an outlier)."""
    total_model = gpr["total_models"][0]
    t = total_model["targets"][0]
    total = gpr_predict(total_model, 0, v) * t["milligram_slope"] + t["milligram_intercept"]
    sums = [0.0, 0.0, 0.0, 0.0]
    positions = {"protein": 0, "moisture": 1, "oil": 3}
    for model in gpr["constituent_models"]:
        for j, target in enumerate(model["targets"]):
            raw = gpr_predict(model, j, v)
            sums[positions[target["name"]]] += (raw * target["percentage_slope"]
                                                 + target["percentage_intercept"])
    pct = [s / len(gpr["constituent_models"]) for s in sums]
    f = (100.0 - pct[1]) / 100.0
    pct[2] = 100.0 - pct[0] - pct[3]
    reported = list(pct)
    for i in (0, 2, 3):
        basis, fixed = BASES[CONSTITUENTS[i]]
        if basis == "wet":
            reported[i] = pct[i] * f
        elif basis == "fixed":
            reported[i] = (100.0 - fixed) * pct[i] / 100.0
    return total, reported


# ---- Limits ---------------------------------------------------------------

def spike_ratios(spectrum):
    f, l = FIRST_PIXEL - 1, LAST_PIXEL - 1
    return np.array([spectrum[q] / ((spectrum[q - 1] + spectrum[q + 1]) / 2)
                     for q in range(f, l + 1)])


def savitzky_golay_7(v):
    coef = np.array([-2, 3, 6, 7, 6, 3, -2], dtype=float) / 21.0
    out = np.array(v, dtype=float)
    for i in range(3, len(v) - 3):
        out[i] = float(np.dot(v[i - 3:i + 4], coef))
    return out


def roughness(v):
    f, l = FIRST_PIXEL - 1, LAST_PIXEL
    return float(np.max(np.abs(v - savitzky_golay_7(v))[f:l]))


def reference_spread(scans):
    """The shape spread of the reference scans, as the reference check sees it."""
    normalised = scans / scans.sum(axis=1, keepdims=True)
    distances = np.sqrt(((normalised - normalised.mean(0)) ** 2).sum(axis=1))
    return float(np.std(distances - distances.min(), ddof=1))


def mahalanobis(s, mean, inverse):
    d = s - mean
    return math.sqrt(float(d @ (d @ inverse)))


def diagnostics_values(scans, reference_spectrum, per_group, groups, scale, average):
    f, l = FIRST_PIXEL - 1, LAST_PIXEL
    deviation = float(np.max(np.abs(scans[:per_group].mean(0) - reference_spectrum)[f:l]))
    means = np.array([scans[b * per_group:(b + 1) * per_group].mean(0) for b in range(groups)])
    centred = means - means.mean(0)
    values = np.linalg.svd(centred, compute_uv=False)
    median = float(np.median(values[:min(groups, N)]))
    a = math.sqrt((per_group - 1) / (groups - 1))
    noise = ((a / math.sqrt(average)) * scale / 4.2902137876141255) * median
    return deviation, noise


def autostop(peaks, lookback, limits):
    """The benchtop stop rule after len(peaks) measurements."""
    n = len(peaks)
    if n <= lookback or n <= 0:
        return False
    if not any(p > limits["vendral_peak_min_limit"] for p in peaks):
        return False
    latest = peaks[-lookback:]
    top = max([0.0] + latest)
    if limits["autostop_empty_limit"] > top:
        return True
    if top >= 2 * limits["vendral_peak_min_limit"]:
        return False
    spread = max(latest) - min(latest)
    return limits["autostop_stability_limit"] > spread


def limits_for(screens, clean_samples, reference):
    """Limits set from what the simulated instrument does when all is well,
    with room to spare; the faults planted in the example exceed them."""
    mean = screens.mean(0)
    cov = np.cov(screens, rowvar=False) + 1e-6 * np.eye(screens.shape[1])
    inverse = np.linalg.inv(cov)
    distances = [math.sqrt(float((s - mean) @ inverse @ (s - mean))) for s in screens]
    dark, light = reference
    ratios = np.concatenate([spike_ratios(s.mean(0)) for s, _ in clean_samples])
    spread = max(abs(ratios - 1.0))
    # The roughness check looks at the vendral spectrum on the pixel axis,
    # before it is resampled.
    rough = max(roughness(vendral(light.mean(0), dark.mean(0), s.mean(0)))
                for s, _ in clean_samples)
    limits = {
        "mahalanobis_screening": 1,
        "mahalanobis_mean": [sig(v) for v in mean],
        "mahalanobis_inverse_covariance": [[sig(v) for v in row] for row in inverse],
        "mahalanobis_limit": sig(3.0 * float(np.percentile(distances, 99.5)), 4),
        "dark_min_limit": 900.0, "dark_max_limit": 1400.0,
        "reference_peak_min_limit": 25000.0, "reference_peak_max_limit": 60000.0,
        "reference_scan_spread_limit": sig(5.0 * reference_spread(light), 3),
        "spike_ratio_min": sig(1.0 - 3.0 * spread, 3), "spike_ratio_max": sig(1.0 + 3.0 * spread, 3),
        "vendral_peak_min_limit": 2.2, "vendral_peak_max_limit": 8.0,
        "vendral_noise_limit": sig(3.0 * rough, 3),
        "percentage_limits": [{"min": 6.0, "max": 20.0}, {"min": 8.0, "max": 20.0},
                              {"min": 55.0, "max": 85.0}, {"min": 0.5, "max": 5.0}],
        "milligrams_min_limit": 150.0, "milligrams_max_limit": 900.0,
        "running_average_z_limit": 2.5,
        "hw_reading_0_min": 15.0, "hw_reading_0_max": 35.0, "hw_reading_0_drift": 1.5,
        "hw_reading_1_min": 4.8, "hw_reading_1_max": 5.2, "hw_reading_1_drift": 0.05,
        "hw_reading_2_min": 20.0, "hw_reading_2_warning": 55.0, "hw_reading_2_max": 60.0,
        "hw_reading_2_drift": 5.0,
        "hw_reading_3_min": 11.5, "hw_reading_3_max": 12.8, "hw_reading_3_drift": 0.3,
        "hw_reading_4_5_min": 0.2, "hw_reading_4_5_max": 2.0,
        "kernel_temperature_min": 0.0, "kernel_temperature_max": 40.0,
        "kernel_temperature_difference_limit": 12.0,
        "blockage_distance_limit": 0.01, "blockage_history_distance_limit": 0.01,
        "blockage_similarity_spread_limit": 1e-5,
        "blockage_history_similarity_spread_limit": 1e-5,
        "blockage_milligrams_limit": 2000.0,
        "accepted_scans_min_percentage": 60.0,
        "autostop_stability_limit": 0.1, "autostop_empty_limit": 0.3,
    }
    return limits, mean, inverse


# ---- Writing --------------------------------------------------------------

def document(fmt, description, body):
    return to_json(dict({"format": fmt, "format_version": 1, "description": description},
                        **body)) + "\n"


def sample_json(name, scans, hardware, **extra):
    out = {"name": name, "sample_scan_count": len(scans),
           "sample_scans": [counts(s) for s in scans],
           "sample_hardware": hardware.to_json(), "flow_factor": FLOW_FACTOR}
    out.update(extra)
    return out


# ---- The example ----------------------------------------------------------

def search_option(parser):
    parser.add_argument("--search", action="store_true",
                        help="search the Gaussian-process hyperparameters again and write "
                             "them to " + KERNEL_PARAMETERS + " (and nothing else)")


ARGS = None


def simulate():
    """Everything the example files hold, simulated with the fixed seed in a
    fixed order (the calibrations are fitted on it afterwards)."""
    rng = np.random.default_rng(SEED)
    training, screens = training_set(rng)

    unit = Instrument(UNIT_AXIS, rng)
    ref_hardware = Hardware(rng)
    reference = reference_scans(unit, ref_hardware, rng)
    dark, light = reference

    # The flow session: 20 samples, one with an air gap in a scan, one with
    # a cosmic-ray spike in a scan (the scan screening leaves both scans
    # out), one measured after the lamp voltage drifted; four later samples
    # in files of their own, the last one measured while the cell was blocked.
    faults = {6: {"air_gap": 3}, 13: {"spike": (4, 62, 9000.0)}, 16: {"lamp_voltage": 5.06}}
    session_samples, truths, clean = [], [], []
    for i in range(24):
        grain = Grain("wheat" if i % 3 != 1 else "barley", rng)
        hardware = Hardware(rng)
        scans, v = measure(unit, grain, hardware, reference, rng, **faults.get(i, {}))
        name = f"{grain.kind}-{i + 1:02d}"
        if i not in faults:
            clean.append((scans, v))
        session_samples.append((name, grain, hardware, scans, v))
        truths.append({"name": name, "grain": grain.kind, "milligrams_in_beam": round(grain.mass, 2),
                       **{c: round(x, 3) for c, x in reported_truth(grain).items()}})

    limits, mean, inverse = limits_for(screens, clean, reference)

    # Blocked cell: the grain stands still, so the stored spectra and the
    # current one are the same layer.
    blocked_name, blocked_grain, blocked_hw, blocked_scans, _ = session_samples[23]
    still = blocked_scans.mean(0)
    history = {"stored_count": 4, "current_spectrum": counts(still),
               "stored_spectra": [counts(still + 0.5 * rng.standard_normal(N)) for _ in range(4)]}

    # The benchtop run: one wheat sample poured 8 times, at 17 C in a 21 C room.
    bench_grain = Grain("wheat", rng)
    bench_grain.mass = 300.0
    # The first pours settle differently; then the layer is much the same.
    settling = [0.93, 1.05, 0.97, 1.01, 1.0, 0.995, 1.002, 0.998]
    bench, peaks, stops = [], [], []
    for k in range(8):
        hardware = Hardware(rng, kernel=17.0)
        pour = Grain("wheat", rng)
        pour.wet = bench_grain.wet
        pour.scatter = bench_grain.scatter * (1 + 0.003 * rng.standard_normal())
        pour.mass = bench_grain.mass * settling[k] * (1 + 0.003 * rng.standard_normal())
        scans, _ = measure(unit, pour, hardware, reference, rng)
        bench.append(sample_json(f"pour-{k + 1}", scans, hardware))
        peaks.append(float(vendral(light.mean(0), dark.mean(0), scans.mean(0))[8:59].max()))
        stops.append(autostop(peaks, 3, limits))
    # The run is stable after a few pours: the auto-stop must come before the end.
    assert any(stops) and not all(stops), (peaks, stops)

    # Diagnostics: 4 groups of 5 lamp scans and the stored lamp spectrum.
    diag_hw = Hardware(rng)
    dark_level = unit.dark(diag_hw.readings[0])
    lamp_scans = np.array([Instrument.noisy(dark_level + unit.light, dark_level, rng)
                           for _ in range(20)])
    stored_lamp = np.array(counts(light.mean(0)))
    deviation, noise = diagnostics_values(np.array([counts(s) for s in lamp_scans]), stored_lamp,
                                          5, 4, 100.0, 5)

    return types.SimpleNamespace(**{k: v for k, v in locals().items() if k != "rng"})


def numbers(value):
    """A document read with json, its "NaN" and infinities as floats."""
    if isinstance(value, dict):
        return {k: numbers(v) for k, v in value.items()}
    if isinstance(value, list):
        return [numbers(v) for v in value]
    special = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}
    return special.get(value, value) if isinstance(value, str) else value


def main():
    global ARGS
    ARGS = arguments(__doc__, search_option)
    sim = simulate()
    with tempfile.TemporaryDirectory(prefix="orvane-training.") as directory:
        write_training_files(directory, sim.training, sim.limits)
        if ARGS.search:
            sys.stderr.write(fit_calibrations(directory, search=True))
            print(f"wrote {KERNEL_PARAMETERS}")
            return
        sbc_text, gpr_text = fit_calibrations(directory)
    sbc = numbers(json.loads(sbc_text))["sbc_constituents"]
    gpr = numbers(json.loads(gpr_text))["gpr_calibration"]
    if not checking():
        print("benchtop peaks " + " ".join(f"{p:.3f}" for p in sim.peaks) + ", stop " +
              " ".join("1" if s else "0" for s in sim.stops), file=sys.stderr)
    (session_samples, faults, reference, limits, unit, light, dark, ref_hardware, blocked_name,
     blocked_scans, blocked_hw, history, bench, stored_lamp, deviation, noise, lamp_scans,
     diag_hw, truths, bench_grain) = (
        sim.session_samples, sim.faults, sim.reference, sim.limits, sim.unit, sim.light,
        sim.dark, sim.ref_hardware, sim.blocked_name, sim.blocked_scans, sim.blocked_hw,
        sim.history, sim.bench, sim.stored_lamp, sim.deviation, sim.noise, sim.lamp_scans,
        sim.diag_hw, sim.truths, sim.bench_grain)

    check_faults(sbc, session_samples, faults, reference, limits, unit)
    # The reference spectrum passes the spike test that shares its limits
    # with the sample spectra.
    ratios = spike_ratios(light.mean(0))
    assert limits["spike_ratio_min"] < ratios.min() and ratios.max() < limits["spike_ratio_max"]
    self_check(sbc, gpr, [s for i, s in enumerate(session_samples) if i not in faults],
               reference, limits, unit)

    # Tolerances of --check. The detector counts are rounded to hundredths
    # and the limits to a few digits, so the measurement files (and the
    # training files the fits read) reproduce exactly on any processor, and
    # the library computes the training spectra with the same bits on any.
    # The fits do not quite: the linear fit came out the same to the bit
    # with numpy's AVX-512, AVX2 and FMA kernels and glibc's disabled, the
    # Gaussian processes differ by up to 8.5e-7 relative (in the smallest
    # weights alpha: 300 training spectra, a small white noise; PCA
    # loadings and training inputs much less), the inverse covariance of the
    # scan screening by about 1e-9. Each tolerance leaves a factor of 20 or
    # more on what was measured.
    fit_sbc_tolerance = Tolerance(rel=1e-6)
    fit_gpr_tolerance = Tolerance(rel=2e-5)
    session_tolerance = Tolerance(rel=1e-8)

    data = "examples/data/"
    emit(data + "calibration_sbc.json", sbc_text, fit_sbc_tolerance)
    emit(data + "calibration_gpr.json", gpr_text, fit_gpr_tolerance)

    instrument = {"pixel_count": N, "pixel_axis": [sig(v) for v in UNIT_AXIS],
                  "first_pixel": FIRST_PIXEL, "last_pixel": LAST_PIXEL,
                  "window_pixel_count": LAST_PIXEL - FIRST_PIXEL + 1, "smoothing_lambda": LAMBDA}
    session = {
        "instrument": instrument,
        "calibration": "calibration_sbc.json",
        "limits": limits,
        "reference": {"reference_scan_count": REFERENCE_SCANS,
                      "dark_scans": [counts(s) for s in dark],
                      "reference_scans": [counts(s) for s in light],
                      "reference_hardware": ref_hardware.to_json()},
        "samples": [sample_json(name, scans, hw, **({"scan_results_enabled": 1} if i == 0 else {}))
                    for i, (name, _, hw, scans, _) in enumerate(session_samples[:20])],
    }
    emit(data + "session.json", document(
        "orvane/session", "Flow session of a simulated analyser: 20 wheat and barley samples",
        session), session_tolerance)
    for name, _, hw, scans, _ in session_samples[20:23]:
        emit(data + f"archive/{name}.json", document(
            "orvane/sample", "A later sample of the flow session",
            dict({"session": "../session.json"}, **sample_json(name, scans, hw))))
    emit(data + f"archive/{blocked_name}.json", document(
        "orvane/sample", "A sample measured while the cell was blocked",
        dict({"session": "../session.json"},
             **sample_json(blocked_name, blocked_scans, blocked_hw, blockage_mode=1,
                           blockage_history=history))))

    emit(data + "benchtop.json", document(
        "orvane/benchtop", "One wheat sample poured eight times on the benchtop unit",
        {"session": "session.json", "outlier_method": 3, "outlier_window": 3,
         "autostop_lookback": 3,
         "hectolitre_weight": {"mass": 392.4, "volume": 0.5, "grain": "wheat",
                               "grain_specific": True, "unit": "kg_hl"},
         "measurements": bench}))

    emit(data + "diagnostics.json", document(
        "orvane/diagnostics", "Instrument diagnostics: temperatures, lamp level and noise",
        {"pixel_count": N, "first_pixel": FIRST_PIXEL, "last_pixel": LAST_PIXEL,
         "scans_per_group": 5, "group_count": 4, "noise_scale_code": 1280,
         "noise_average_count": 5,
         "temperature_0_min": 15.0, "temperature_0_max": 35.0,
         "temperature_1_min": 20.0, "temperature_1_max": 55.0,
         "temperature_2_min": 0.0, "temperature_2_max": 40.0,
         "level_min": 0.9, "level_max": 1.1,
         "deviation_limit": sig(3.0 * deviation, 2), "noise_limit": sig(1.5 * noise, 2),
         "reference_spectrum": list(stored_lamp),
         "scans": [counts(s) for s in lamp_scans],
         "temperature_0": round(diag_hw.readings[0], 3), "temperature_1": round(diag_hw.readings[2], 3),
         "temperature_2": 21.3, "level": 1.004}))

    bench_truth = {"name": "benchtop wheat", "grain": "wheat",
                   **{c: round(x, 3) for c, x in reported_truth(bench_grain).items()}}
    emit(data + "composition.json", document(
        "orvane/composition",
        "Known composition of the simulated samples: protein at 12 % moisture, moisture and "
        "carbohydrate of the whole sample, oil of the dry matter",
        {"samples": truths, "benchtop": bench_truth}))


def screening_rejections(sbc, scans, reference, limits, unit):
    """The scans the library's scan screening rejects (before balancing)."""
    dark, light = reference
    rejected = []
    mean = np.array(limits["mahalanobis_mean"])
    inverse = np.array(limits["mahalanobis_inverse_covariance"])
    for k, scan in enumerate(scans):
        v = vendral(light.mean(0), dark.mean(0), scan)
        if limits["vendral_peak_min_limit"] > v[FIRST_PIXEL - 1:LAST_PIXEL].max():
            rejected.append(k)
            continue
        v = cubic_spline_smooth(unit.axis, CALIBRATION_AXIS, v, LAMBDA)
        total = sum(milligrams(c, v) for c in sbc)
        if limits["milligrams_min_limit"] > total or total > limits["milligrams_max_limit"]:
            rejected.append(k)
            continue
        if mahalanobis(screening_vector(v), mean, inverse) > limits["mahalanobis_limit"]:
            rejected.append(k)
    return rejected


def check_faults(sbc, samples, faults, reference, limits, unit):
    """The planted faults show: the scan screening rejects the air-gap scan
    and the spiked scan and nothing else."""
    for i, fault in faults.items():
        name, _, _, scans, v = samples[i]
        rejected = screening_rejections(sbc, scans, reference, limits, unit)
        if "air_gap" in fault:
            assert rejected == [fault["air_gap"]], (name, rejected)
        if "spike" in fault:
            assert rejected == [fault["spike"][0]], (name, rejected)
        if "lamp_voltage" in fault:
            assert rejected == [], (name, rejected)


def self_check(sbc, gpr, samples, reference, limits, unit):
    """Evaluates the example with the ported pipeline: the predictions must
    be close to the known composition, and the planted faults must show."""
    dark, light = reference
    worst = {"sbc": [0.0] * 4, "gpr": [0.0] * 4}
    for name, grain, _, scans, _ in samples:
        truth = reported_truth(grain)
        assert screening_rejections(sbc, scans, reference, limits, unit) == [], name
        v = resampled_vendral(unit.axis, light.mean(0), dark.mean(0), scans.mean(0))
        peak = vendral(light.mean(0), dark.mean(0), scans.mean(0))[FIRST_PIXEL - 1:LAST_PIXEL].max()
        assert limits["vendral_peak_min_limit"] < peak < limits["vendral_peak_max_limit"], name
        for method, results in (("sbc", sbc_results(sbc, v)), ("gpr", gpr_results(gpr, v))):
            total, reported = results
            for i, c in enumerate(CONSTITUENTS):
                worst[method][i] = max(worst[method][i], abs(reported[i] - truth[c]))
            if os.environ.get("VERBOSE"):
                print(name, method, f"{total:.1f}/{grain.mass:.1f}",
                      " ".join(f"{reported[i]:.2f}/{truth[c]:.2f}" for i, c in enumerate(CONSTITUENTS)),
                      file=sys.stderr)
            assert abs(total - grain.mass) < 0.05 * grain.mass, (name, method, total, grain.mass)
    for method, errors in worst.items():
        if not checking():
            print(f"{method}: largest error per constituent " +
              ", ".join(f"{c} {e:.2f}" for c, e in zip(CONSTITUENTS, errors)), file=sys.stderr)
        assert max(errors) < (1.5 if method == "sbc" else 0.5), (method, errors)
    return worst


if __name__ == "__main__":
    main()
