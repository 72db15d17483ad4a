"""The toolkit against numpy and scipy where the mathematics coincide, the
kernels and GPR predictions against scikit-learn."""
import warnings

import numpy as np
import pytest
import scipy.interpolate
import scipy.signal

import orvane
from orvane import toolkit as tk

RNG = np.random.default_rng(7)
X = np.sort(RNG.uniform(0.0, 10.0, 40))
Y = np.sin(X) + 0.1 * RNG.standard_normal(40)


def test_statistics_and_vectors_against_numpy():
    a, b = RNG.standard_normal(33), RNG.standard_normal(33)
    assert tk.mean(a) == pytest.approx(np.mean(a), rel=1e-15)
    assert tk.stdev(a) == pytest.approx(np.std(a, ddof=1), rel=1e-13)
    assert tk.median(a) == np.median(a)
    assert tk.median(a[:32]) == np.median(a[:32])
    assert (tk.minimum(a), tk.maximum(a)) == (a.min(), a.max())
    assert tk.argmax(a, 3, 20) == (a[3:21].max(), 3 + int(np.argmax(a[3:21])))
    assert tk.dot(a, b) == pytest.approx(np.dot(a, b), rel=1e-13)
    assert tk.distance(a, b) == pytest.approx(np.linalg.norm(a - b), rel=1e-13)
    assert tk.cosine_similarity(a, b) == pytest.approx(
        np.dot(a, b) / np.linalg.norm(a) / np.linalg.norm(b), rel=1e-12)
    A, B = RNG.standard_normal((6, 4)), RNG.standard_normal((4, 3))
    np.testing.assert_allclose(tk.mat_dot(A, B), A @ B, rtol=1e-13)
    intercept, slope = tk.polyfit1(a, 2.0 * a + 1.0 + 0.01 * b)
    np.testing.assert_allclose([slope, intercept], np.polyfit(a, 2.0 * a + 1.0 + 0.01 * b, 1), rtol=1e-12)
    np.testing.assert_allclose(tk.polynomial_coefficients([1.0, 2.0, 4.0], [3.0, 1.0, 9.0]),
                               np.polyfit([1.0, 2.0, 4.0], [3.0, 1.0, 9.0], 2), rtol=1e-12)
    M = RNG.standard_normal((7, 5))
    w, converged = tk.singular_values(M)
    assert converged
    np.testing.assert_allclose(w, np.linalg.svd(M, compute_uv=False), rtol=1e-12)


def test_interpolation_against_scipy():
    xnew = np.sort(RNG.uniform(X[0], X[-1], 40))
    np.testing.assert_array_equal(tk.linear_interpolation(X, Y, xnew)[1:], np.interp(xnew, X, Y)[1:])
    # Smoothing with lambda 1 interpolates: the natural cubic spline (its
    natural = scipy.interpolate.CubicSpline(X, Y, bc_type="natural")(xnew)
    # first and last values come from the end segments extended, wherever they lie).
    np.testing.assert_allclose(tk.cubic_spline_smooth(X, Y, 1.0, xnew)[1:-1], natural[1:-1],
                               rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(tk.cubic_spline_smooth(X, Y, 1.0)[1:], Y[1:], rtol=1e-9, atol=1e-12)
    # End slopes those of the end intervals.
    ends = ((1, (Y[1] - Y[0]) / (X[1] - X[0])), (1, (Y[-1] - Y[-2]) / (X[-1] - X[-2])))
    clamped = scipy.interpolate.CubicSpline(X, Y, bc_type=ends)(xnew)
    np.testing.assert_allclose(tk.cubic_spline(X, Y, xnew), clamped, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("window, order, degree", [(5, 2, 2), (7, 2, 2), (9, 2, 2), (7, 5, 4), (9, 5, 4)])
def test_savitzky_golay_against_scipy(window, order, degree):
    smoothed = tk.savitzky_golay(Y, order, window)
    half = window // 2
    np.testing.assert_allclose(smoothed[half:-half],
                               scipy.signal.savgol_filter(Y, window, degree)[half:-half], rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(smoothed[:half], Y[:half])


def test_out_arrays_receive_the_writes_or_are_refused():
    out = np.zeros(40)
    result = tk.cubic_spline_smooth(X, Y, 0.5, out=out)
    assert result is out and np.any(out != 0)
    read_only = np.zeros(40)
    read_only.setflags(write=False)
    cases = [(np.zeros(40, dtype=np.float32), "out: wrong dtype (expected float64, found float32)"),
             (np.zeros(80)[::2], "out: not contiguous"),
             (read_only, "out: read-only"),
             (np.zeros(39), "out: wrong length (expected 40 values, found 39)"),
             ([0.0] * 40, "out: wrong type")]
    for bad, message in cases:
        with pytest.raises(ValueError) as e:
            tk.cubic_spline_smooth(X, Y, 0.5, out=bad)
        assert message in str(e.value)
    for lam in (0.0, 1.5, float("nan")):
        with pytest.raises(ValueError, match="lam: out of range"):
            tk.cubic_spline_smooth(X, Y, lam)
    with pytest.raises(ValueError, match=r"x\[5\]: not strictly increasing"):
        tk.cubic_spline(np.r_[X[:5], X[4], X[6:]], Y, X)
    with pytest.raises(ValueError, match="out: overlaps y"):
        tk.savitzky_golay(out, 2, 5, out=out)


def _sklearn_kernels():
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel, Matern, RationalQuadratic
    s, l, a = 0.7, 1.3, 0.8
    d = 4
    scales = np.array([0.5, 1.0, 2.0, 3.0])
    c = ConstantKernel(s * s)
    return [("squaredexponential", [l, s], c * RBF(l)),
            ("exponential", [l, s], c * Matern(l, nu=0.5)),
            ("matern32", [l, s], c * Matern(l, nu=1.5)),
            ("matern52", [l, s], c * Matern(l, nu=2.5)),
            ("rationalquadratic", [l, a, s], c * RationalQuadratic(l, a)),
            ("ardsquaredexponential", list(scales) + [s], c * RBF(scales)),
            ("ardmatern52", list(scales) + [s], c * Matern(scales, nu=2.5))], d


def test_kernels_against_scikit_learn():
    cases, d = _sklearn_kernels()
    a, b = RNG.standard_normal(d), RNG.standard_normal(d)
    for name, theta, kernel in cases:
        expected = kernel(a[None, :], b[None, :])[0, 0]
        assert tk.kernel(name, theta, a, b) == pytest.approx(expected, rel=1e-12), name


@pytest.mark.parametrize("kernel_name", ["squaredexponential", "ardmatern52", "rationalquadratic"])
def test_gpr_predictions_against_scikit_learn(kernel_name):
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel, Matern, RationalQuadratic
    rng = np.random.default_rng(3)
    d, t = 6, 40
    X_train = rng.standard_normal((t, d))
    y = X_train @ rng.standard_normal(d) + 0.3 * np.sin(X_train[:, 0]) + 50.0
    base = {"squaredexponential": RBF(1.0), "ardmatern52": Matern(np.ones(d), nu=2.5),
            "rationalquadratic": RationalQuadratic(1.0, 1.0)}[kernel_name]
    gpr = GaussianProcessRegressor(ConstantKernel(1.0) * base, alpha=1e-2, normalize_y=True,
                                   random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        gpr.fit(X_train, y)
    k = gpr.kernel_
    theta = [float(v) for v in np.atleast_1d(k.k2.length_scale)]
    if kernel_name == "rationalquadratic":
        theta.append(float(k.k2.alpha))
    theta.append(float(np.sqrt(k.k1.constant_value)))
    mean, std = float(gpr._y_train_mean), float(gpr._y_train_std)
    target = orvane.GprTarget("total", gpr.alpha_.ravel(), theta, milligram_slope=std,
                              milligram_intercept=mean)
    prep = orvane.GprPreprocessing(1, d)
    total = orvane.GprModel(d, X_train, kernel_name, (target,), prep)
    # A constituent model is required; its predictions do not enter the total.
    constituent = orvane.GprModel(d, X_train, kernel_name, (
        orvane.GprTarget("protein", gpr.alpha_.ravel(), theta),
        orvane.GprTarget("moisture", gpr.alpha_.ravel(), theta)), prep)
    cal = orvane.GprCalibration(np.arange(float(d)), (constituent,), (total,))
    X_test = rng.standard_normal((5, d))
    expected = gpr.predict(X_test)
    for x, e in zip(X_test, expected):
        assert orvane.gpr_total_milligrams(cal, x) == pytest.approx(e, rel=1e-9)
