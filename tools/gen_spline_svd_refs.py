#!/usr/bin/python3
"""Writes tests/data/spline_svd_refs.inc: outside references for the splines,
the singular values and the GESD outlier test.

- numpy.linalg.svd for singular_values (square, wide, tall, rank-deficient,
  zero and a column-centred matrix of group spectra);
- scipy.interpolate.CubicSpline with first-derivative end conditions equal to
  the end slopes, for cubic_spline inside the axis, and the natural spline
  for cubic_spline_smooth with lambda = 1;
- scipy.interpolate.make_smoothing_spline with lam = (1 - lambda) / lambda
  for cubic_spline_smooth. The library's first output point extends the
  cubic of segment 1 back to xnew[0]; its reference is that cubic's Taylor
  expansion at x[1], taken from scipy's spline;
- a textbook generalized ESD test (written out below, exact t quantiles) on
  series where its stopping rule and the sequential one must agree.

Values are written as hexadecimal floats; the tests state the tolerances.
Run:  /usr/bin/python3 tools/gen_spline_svd_refs.py [--check]
"""
import numpy as np
from scipy import interpolate, stats

from generated import Tolerance, arguments, emit


def array(name, values, kind="double"):
    values = list(np.ravel(values))
    if kind == "double":
        items = [float(v).hex() for v in values]
        per_line = 4
    else:
        items = [str(int(v)) for v in values]
        per_line = 16
    body = ",\n    ".join(", ".join(items[i:i + per_line])
                          for i in range(0, len(items), per_line))
    return f"inline constexpr {kind} {name}[{len(items)}] = {{\n    {body}}};"


def singular_value_cases(rng):
    cases = []
    cases.append(("square", rng.normal(size=(6, 6))))
    cases.append(("wide", rng.normal(size=(4, 9))))
    cases.append(("two_rows", rng.normal(size=(2, 6))))
    cases.append(("tall", rng.normal(size=(9, 5))))
    cases.append(("rank_three", rng.normal(size=(7, 3)) @ rng.normal(size=(3, 7))))
    cases.append(("zero", np.zeros((3, 5))))
    # Group spectra of a noise measurement: a smooth spectrum plus noise,
    # centred column by column.
    pixels = np.arange(64)
    spectrum = 2000.0 + 800.0 * np.sin(pixels / 9.0)
    groups = spectrum + rng.normal(0.0, 3.0, size=(10, 64))
    cases.append(("centred_groups", groups - groups.mean(axis=0)))
    out = []
    for name, a in cases:
        m, n = a.shape
        s = np.linalg.svd(a, compute_uv=False)
        w = np.zeros(n)
        w[:len(s)] = s
        out += [f"// {name}: {m} x {n}",
                f"inline constexpr int svd_{name}_rows = {m};",
                f"inline constexpr int svd_{name}_columns = {n};",
                array(f"svd_{name}_matrix", a),
                array(f"svd_{name}_values", w), ""]
    return out


def clamped_spline_cases(rng):
    out = []
    for name, n in [("spline_small", 3), ("spline_random", 25)]:
        x = np.sort(rng.uniform(0.0, 10.0, n))
        y = rng.normal(0.0, 1.0, n)
        xnew = np.sort(rng.uniform(x[0], x[-1], n))
        xnew[0], xnew[-1] = x[0], x[-1]
        first = (y[1] - y[0]) / (x[1] - x[0])
        end = (y[-1] - y[-2]) / (x[-1] - x[-2])
        s = interpolate.CubicSpline(x, y, bc_type=((1, first), (1, end)))
        out += [array(f"{name}_x", x), array(f"{name}_y", y),
                array(f"{name}_xnew", xnew), array(f"{name}_expected", s(xnew)), ""]
    return out


def segment_one_extended(spline, x, t):
    """The cubic of segment 1 of a spline, extended to t, from its Taylor
    expansion at x[1] (derivatives at a knot come from the segment to its
    right)."""
    d = [float(spline(x[1], nu)) for nu in range(4)]
    u = t - x[1]
    return d[0] + d[1] * u + d[2] / 2.0 * u * u + d[3] / 6.0 * u * u * u


def smoothing_spline_cases(rng):
    out = ["// Smoothing splines: axis, values, new axis, lambda, expected values."]
    cases = []
    # Five points, moderate smoothing.
    x = np.array([0.0, 0.7, 1.9, 2.4, 4.0])
    cases.append(("smooth_five", x, rng.normal(size=5), 0.5))
    # A random non-uniform axis at three strengths.
    x = np.sort(rng.uniform(0.0, 20.0, 40))
    y = np.sin(x / 3.0) + rng.normal(0.0, 0.1, 40)
    for name, lam in [("smooth_light", 0.9), ("smooth_medium", 0.05), ("smooth_heavy", 1e-4)]:
        cases.append((name, x, y, lam))
    # A ratio spectrum on an instrument's wavelength axis.
    pixels = np.arange(200)
    x = 1000.0 + 2.0 * pixels + rng.uniform(-0.2, 0.2, 200)
    y = 0.6 + 0.3 * np.exp(-((x - 1200.0) / 60.0) ** 2) + rng.normal(0.0, 0.002, 200)
    cases.append(("smooth_spectrum", x, y, 0.3))
    for name, x, y, lam in cases:
        n = len(x)
        xnew = np.sort(rng.uniform(x[0], x[-1], n))
        xnew[-1] = x[-1]
        spline = interpolate.make_smoothing_spline(x, y, lam=(1.0 - lam) / lam)
        expected = spline(xnew)
        expected[0] = segment_one_extended(spline, x, xnew[0])
        out += [array(f"{name}_x", x), array(f"{name}_y", y), array(f"{name}_xnew", xnew),
                f"inline constexpr double {name}_lambda = {float(lam).hex()};",
                array(f"{name}_expected", expected), ""]
    # lambda = 1: the natural interpolating spline.
    x = np.sort(rng.uniform(-3.0, 3.0, 12))
    y = rng.normal(size=12)
    xnew = np.sort(rng.uniform(x[0], x[-1], 12))
    natural = interpolate.CubicSpline(x, y, bc_type="natural")
    expected = natural(xnew)
    expected[0] = segment_one_extended(natural, x, xnew[0])
    out += [array("smooth_natural_x", x), array("smooth_natural_y", y),
            array("smooth_natural_xnew", xnew), array("smooth_natural_expected", expected), ""]
    return out


def textbook_gesd(x, max_outliers, alpha=0.05):
    """Rosner's generalized ESD: R_i and lambda_i for i = 1 .. max_outliers;
    the outliers are the first k removed values, k the largest i with
    R_i > lambda_i. Also returns the smallest relative margin |R/lambda - 1|
    over the steps that decide the result, and whether the sequential rule
    (stop at the first R_i < lambda_i) gives the same k."""
    values = list(x)
    index = list(range(len(x)))
    removed, passed, margins = [], [], []
    n = len(x)
    for i in range(1, max_outliers + 1):
        a = np.array(values)
        deviation = np.abs(a - a.mean())
        j = int(np.argmax(deviation))
        r = deviation[j] / a.std(ddof=1)
        m = n - i + 1
        t = stats.t.ppf(1.0 - alpha / (2.0 * m), m - 2)
        critical = (m - 1) * t / np.sqrt((m - 2 + t * t) * m)
        passed.append(r > critical)
        margins.append(abs(r / critical - 1.0))
        removed.append(index[j])
        del values[j], index[j]
    k = max([i + 1 for i, p in enumerate(passed) if p], default=0)
    sequential = next((i for i, p in enumerate(passed) if not p), len(passed))
    flags = np.zeros(n, dtype=int)
    flags[removed[:k]] = 1
    return flags, min(margins[:k + 1]), sequential == k


def gesd_cases(rng):
    out = ["// GESD series with the outliers a textbook test finds in them."]
    for name, n, planted in [("gesd_clean", 40, []), ("gesd_one", 60, [9.0]),
                             ("gesd_three", 120, [7.5, -8.0, 10.0]),
                             ("gesd_table_end", 200, [-9.0, 8.5]),
                             ("gesd_beyond_table", 300, [12.0, -11.0, 9.5, 10.5])]:
        x = rng.normal(50.0, 2.0, n)
        where = rng.choice(n, size=len(planted), replace=False)
        x[where] += 2.0 * np.array(planted)
        flags, margin, agree = textbook_gesd(x, max_outliers=10)
        # The library's critical values are rounded (and, beyond 200 values,
        # approximated): only clear-cut series make a fair reference.
        assert agree and margin > 0.02, (name, margin, agree)
        out += [array(f"{name}_x", x), array(f"{name}_flags", flags, "unsigned"), ""]
    return out


def main():
    arguments(__doc__)
    rng = np.random.default_rng(20261223)
    out = ["// Generated by tools/gen_spline_svd_refs.py; do not edit.",
           "namespace refs {", ""]
    out += singular_value_cases(rng)
    out += clamped_spline_cases(rng)
    out += smoothing_spline_cases(rng)
    out += gesd_cases(rng)
    out += ["}  // namespace refs", ""]
    # Tolerance of --check: the inputs made with numpy's sin and exp move in
    # the last bit between processors; the heavy smoothing spline turns that
    # into 7e-12 relative, and the singular values of the centred matrix,
    # one of them nearly 0, move by 5e-13 absolute. 1e-10 relative plus
    # 1e-11 absolute leaves a factor of 20.
    emit("tests/data/spline_svd_refs.inc", "\n".join(out), Tolerance(rel=1e-10, abs=1e-11))


if __name__ == "__main__":
    main()
