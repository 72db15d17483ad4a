#!/usr/bin/python3
"""Writes tests/data/sbc_model.inc: a linear four-constituent model fitted to
simulated grain spectra of known composition, and test samples for it.

The simulation: a lamp curve and a dark level give the reference and dark
scans of the instrument. A sample of known milligrams of protein, moisture,
carbohydrate and oil absorbs A(x) = sum of milligrams times a band shape per
constituent, plus a small scattering baseline that differs from sample to
sample; its scans are dark + (reference - dark) / (1 + A) with detector noise,
so that its vendral spectrum (reference - dark) / (sample - dark) - 1 is A.

The model: the vendral spectrum of each training sample is resampled onto
the calibration axis with scipy's smoothing spline (make_smoothing_spline
with lam = (1 - lambda) / lambda, the spline the library uses), and each
constituent's milligrams are fitted by least squares (numpy.linalg.lstsq)
to the resampled points 2 .. n - 3 and a constant; the other coefficients
are 0, so the library's own rule for the first resampled point plays no part.
The constant becomes the milligram intercept.

Test samples come with their known milligrams and with the results this
script's own pipeline predicts for them (mean of the scans, vendral spectrum,
resampling, dot products, the percentages of the linear model on the wet
basis): the library must reproduce the prediction closely and the known
composition within the model's accuracy.

Run:  /usr/bin/python3 tools/gen_sbc_model.py [--check]
"""
import numpy as np
from scipy.interpolate import make_smoothing_spline

from generated import Tolerance, arguments, emit

N = 128                 # pixels
REFERENCE_SCANS = 4
TRAINING_SAMPLES = 600
TEST_SAMPLES = 4
TEST_SCANS = 6
LAMBDA = 0.9
COMPONENTS = 8          # principal components the regression uses
NAMES = ["protein", "moisture", "carbohydrate", "oil"]

# Absorption bands per milligram: (centre nm, width nm, height) per constituent.
BANDS = {
    "protein": [(1020.0, 25.0, 2.0e-3), (1180.0, 30.0, 1.5e-3)],
    "moisture": [(970.0, 25.0, 1.2e-3), (1450.0, 40.0, 2.5e-3)],
    "carbohydrate": [(1100.0, 80.0, 0.8e-3), (1300.0, 60.0, 0.6e-3)],
    "oil": [(1210.0, 20.0, 3.0e-3), (1400.0, 25.0, 2.0e-3)],
}


def pixel_axis():
    p = np.arange(N, dtype=float)
    return 950.0 + 4.0 * p + 0.002 * p * p


def band_shapes(x):
    return np.array([sum(h * np.exp(-((x - c) / w) ** 2) for c, w, h in BANDS[name])
                     for name in NAMES])


def composition(rng):
    """Milligrams of protein, moisture, carbohydrate and oil of one sample."""
    total = rng.uniform(250.0, 450.0)
    moisture = rng.uniform(9.0, 17.0) / 100.0 * total
    dry = total - moisture
    protein = rng.uniform(9.0, 16.0) / 100.0 * dry
    oil = rng.uniform(1.5, 6.0) / 100.0 * dry
    return np.array([protein, moisture, dry - protein - oil, oil])


def absorbance(rng, x, shapes, milligrams):
    u = (x - 1200.0) / 300.0
    baseline = rng.uniform(0.0, 0.05) + rng.uniform(-0.02, 0.02) * u
    return milligrams @ shapes + baseline


def sample_scans(rng, white, dark, a, scans):
    """Scans of one sample: brightness drift and detector noise per scan."""
    out = []
    for _ in range(scans):
        brightness = 1.0 + 0.001 * rng.standard_normal()
        s = dark + (white - dark) * brightness / (1.0 + a)
        out.append(s + 15.0 * rng.standard_normal(N))
    return np.array(out)


def resampled(x, xnew, v):
    return make_smoothing_spline(x, v, lam=(1.0 - LAMBDA) / LAMBDA)(xnew)


def percentages(mg):
    """The linear model's percentages on the wet basis, step by step."""
    total = mg.sum()
    raw = mg / (total - mg[1]) * 100.0
    raw[1] = mg[1] / total * 100.0
    wet = (100.0 - raw[1]) / 100.0 * raw
    wet[1] = raw[1]
    wet[2] = 100.0 - wet[0] - wet[1] - wet[3]
    return total, wet


def array(name, values):
    values = [float(v) for v in np.ravel(values)]
    body = ",\n    ".join(", ".join(v.hex() for v in values[i:i + 4])
                          for i in range(0, len(values), 4))
    return f"inline constexpr double {name}[{len(values)}] = {{\n    {body}}};"


def main():
    arguments(__doc__)
    rng = np.random.default_rng(20261224)
    x = pixel_axis()
    xnew = np.linspace(960.0, 1480.0, N)
    shapes = band_shapes(x)
    lamp = 12000.0 + 24000.0 * np.exp(-((x - 1200.0) / 200.0) ** 2)
    dark_level = 400.0 + 0.05 * (x - 950.0)

    dark_scans = np.array([dark_level + 5.0 * rng.standard_normal(N)
                           for _ in range(REFERENCE_SCANS)])
    reference_scans = np.array([lamp * (1.0 + 0.001 * rng.standard_normal())
                                + 20.0 * rng.standard_normal(N)
                                for _ in range(REFERENCE_SCANS)])
    dark = dark_scans.mean(axis=0)
    white = reference_scans.mean(axis=0)

    def features(scans):
        s = scans.mean(axis=0)
        return resampled(x, xnew, (white - dark) / (s - dark) - 1.0)

    # Training: the averaged spectrum of ten scans per sample.
    used = slice(2, N - 2)
    rows, targets = [], []
    for _ in range(TRAINING_SAMPLES):
        mg = composition(rng)
        scans = sample_scans(rng, white, dark, absorbance(rng, x, shapes, mg), 10)
        f = features(scans)
        rows.append(f[used])
        targets.append(mg)
    # Least squares on the leading principal components of the centred
    # features (the spectra vary in a few directions only; the rest is
    # noise, which a fit on all points would turn into huge coefficients).
    features_used = np.array(rows)
    centre = features_used.mean(axis=0)
    _, _, vt = np.linalg.svd(features_used - centre, full_matrices=False)
    loadings = vt[:COMPONENTS].T
    scores = (features_used - centre) @ loadings
    design = np.column_stack([scores, np.ones(len(scores))])
    solution, *_ = np.linalg.lstsq(design, np.array(targets), rcond=None)
    coefficients = np.zeros((4, N))
    coefficients[:, used] = (loadings @ solution[:-1]).T
    intercepts = solution[-1] - centre @ (loadings @ solution[:-1])
    # An oil vector whose absolute values sum to less than 10 would be read
    # as a fixed oil share, not as a regression.
    assert np.abs(coefficients[3]).sum() > 10.0

    known, predicted, totals, shares, scans_out = [], [], [], [], []
    for _ in range(TEST_SAMPLES):
        mg = composition(rng)
        scans = sample_scans(rng, white, dark, absorbance(rng, x, shapes, mg), TEST_SCANS)
        prediction = coefficients @ features(scans) + intercepts
        total, wet = percentages(prediction)
        known.append(mg)
        predicted.append(prediction)
        totals.append(total)
        shares.append(wet)
        scans_out.append(scans)
    known = np.array(known)
    error = np.array(shares) - known / known.sum(axis=1, keepdims=True) * 100.0

    out = ["// Generated by tools/gen_sbc_model.py; do not edit.",
           f"// Largest error of the predicted percentages against the known composition:"
           f" {np.abs(error).max():.3f} percentage points.",
           "namespace sbc_model {", "",
           f"inline constexpr unsigned pixels = {N};",
           f"inline constexpr unsigned reference_scan_count = {REFERENCE_SCANS};",
           f"inline constexpr unsigned sample_count = {TEST_SAMPLES};",
           f"inline constexpr unsigned scan_count = {TEST_SCANS};",
           f"inline constexpr double smoothing_lambda = {float(LAMBDA).hex()};",
           array("pixel_axis", x), array("calibration_axis", xnew),
           array("dark_scans", dark_scans), array("reference_scans", reference_scans), "",
           "// protein, moisture, carbohydrate, oil: n coefficients each, then the intercepts",
           array("coefficients", coefficients), array("milligram_intercepts", intercepts), "",
           "// per test sample: its scans, its known milligrams, and what the model predicts",
           array("sample_scans", np.array(scans_out)),
           array("known_milligrams", known),
           array("predicted_milligrams", np.array(predicted)),
           array("predicted_total", np.array(totals)),
           array("predicted_percentages", np.array(shares)),
           "", "}  // namespace sbc_model", ""]
    # Tolerance of --check: the simulated scans move in the last bit between
    # processors (numpy's exp); the least-squares fit turns that into up to
    # 5e-11 relative in the intercepts. 1e-9 leaves a factor of 20.
    emit("tests/data/sbc_model.inc", "\n".join(out), Tolerance(rel=1e-9, abs=1e-12))


if __name__ == "__main__":
    main()
