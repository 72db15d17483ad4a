"""The library's numeric toolkit as thin numpy wrappers.

Inputs are copied into float64 arrays (the library's in-place functions
work on the copy, which is returned); pass ``out=`` to have the library
write into an array of yours, which must then be float64, C-contiguous,
writeable and of the right length (it is never silently copied). Index
windows count from 0 and include both ends, as in the library.
"""
import numpy as np

from . import _checks as ck
from ._library import core as _core
from ._stack import call as _call

I32 = ck.I32_MAX


def _lib():
    return _core()


def _n(field, a):
    if a.shape[0] > I32:
        ck.fail(field, "too long (expected at most %d values, found %d)" % (I32, a.shape[0]))
    return a.shape[0]


def _ptr(ffi, a):
    if a.size == 0:
        return ffi.new("double[1]")
    return ffi.from_buffer("double[]", a)


def _result(out, values, field="out"):
    if out is None:
        return values
    ck.writable(field, out, values.size)
    return out


def _in_place(field, y, out):
    """The array the library writes: out itself, or a copy of y."""
    y = ck.vector(field, y)
    if out is None:
        return y.copy()
    ck.writable("out", out, y.shape[0])
    out[...] = y
    return out


def _window(first, last, n):
    first = ck.count("first", first, 0, max(n - 1, 0))
    last = ck.count("last", last, 0, max(n - 1, 0))
    if n == 0:
        ck.fail("x", "empty (expected at least one value for a window)")
    return first, last


# ---- statistics --------------------------------------------------------------

def mean(x):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    r = ffi.new("double *")
    lib.mean(_n("x", x), _ptr(ffi, x), r)
    return r[0]


def stdev(x, mean_value=None):
    """Sample standard deviation about mean_value (the mean of x by default)."""
    ffi, lib = _lib()
    x = ck.vector("x", x)
    m = ffi.new("double *", mean(x) if mean_value is None else ck.real("mean_value", mean_value))
    r = ffi.new("double *")
    lib.stdev(_n("x", x), _ptr(ffi, x), m, r)
    return r[0]


def median(x):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    r = ffi.new("double *")
    _call("x", 8 * x.shape[0], lib.get_median, _n("x", x), _ptr(ffi, x), r)
    return r[0]


def minimum(x, first=0, last=None):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    first, last = _window(first, x.shape[0] - 1 if last is None else last, x.shape[0])
    r = ffi.new("double *")
    lib.get_min(first, last, _ptr(ffi, x), r)
    return r[0]


def maximum(x, first=0, last=None):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    first, last = _window(first, x.shape[0] - 1 if last is None else last, x.shape[0])
    r = ffi.new("double *")
    lib.get_max(first, last, _ptr(ffi, x), r)
    return r[0]


def argmax(x, first=0, last=None):
    """(largest value, its index) over x[first..last]."""
    ffi, lib = _lib()
    x = ck.vector("x", x)
    first, last = _window(first, x.shape[0] - 1 if last is None else last, x.shape[0])
    r, i = ffi.new("double *"), ffi.new("int32_t *")
    lib.get_max_i(first, last, _ptr(ffi, x), r, i)
    return r[0], int(i[0])


def z_score(x, mean_value, sd, out=None):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    o = np.empty_like(x) if out is None else ck.writable("out", out, x.shape[0])
    lib.z_score(_n("x", x), _ptr(ffi, x), ffi.new("double *", ck.real("mean_value", mean_value)),
                ffi.new("double *", ck.real("sd", sd)), _ptr(ffi, o))
    return o


# ---- vectors -----------------------------------------------------------------

def _pair(a, b):
    a = ck.vector("a", a)
    b = ck.vector("b", b, a.shape[0], "as many as a")
    return a, b


def dot(a, b):
    ffi, lib = _lib()
    a, b = _pair(a, b)
    r = ffi.new("double *")
    lib.vec_dot(_n("a", a), _ptr(ffi, a), _ptr(ffi, b), r)
    return r[0]


def distance(a, b):
    ffi, lib = _lib()
    a, b = _pair(a, b)
    r = ffi.new("double *")
    lib.vec_distance(_n("a", a), _ptr(ffi, a), _ptr(ffi, b), r)
    return r[0]


def cosine_similarity(a, b):
    ffi, lib = _lib()
    a, b = _pair(a, b)
    r = ffi.new("double *")
    lib.cosine_similarity(_n("a", a), _ptr(ffi, a), _ptr(ffi, b), r)
    return r[0]


def vector_sum(x):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    r = ffi.new("double *")
    lib.vec_sum(_n("x", x), _ptr(ffi, x), r)
    return r[0]


def mat_dot(A, B):
    """A (n x m) times B (m x p). The library reads row i of A from A[i * n]
    (a row stride of n), so A is laid into an n x n buffer first; m may not
    exceed n."""
    ffi, lib = _lib()
    A = ck.matrix("A", A)
    B = ck.matrix("B", B, rows=A.shape[1], rows_why="one per column of A")
    n, m, p = A.shape[0], A.shape[1], B.shape[1]
    if m > n:
        ck.fail("A", "more columns than rows (expected at most %d columns: rows are read with a "
                "stride of the row count, found %d)" % (n, m))
    strided = np.zeros((n, n))
    strided[:, :m] = A
    out = np.zeros((n, p))
    lib.mat_dot(n, m, p, _ptr(ffi, strided), _ptr(ffi, B), _ptr(ffi, out))
    return out


def mahalanobis_distance(x, mean_value, S, first=0, last=None):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    m = x.shape[0]
    mu = ck.vector("mean_value", mean_value, m, "one per value of x")
    S = ck.matrix("S", S, m, m, "one per value of x", "one per value of x")
    first, last = _window(first, m - 1 if last is None else last, m)
    return _call("x", 16 * m, lib.mahalanobis_distance, m, first, last, _ptr(ffi, x), _ptr(ffi, mu),
                 _ptr(ffi, S))


# ---- interpolation and splines -----------------------------------------------

def _axes(x, y, xnew):
    x = ck.vector("x", x, finite=True)
    n = x.shape[0]
    if np.any(np.diff(x) <= 0):
        i = int(np.flatnonzero(np.diff(x) <= 0)[0]) + 1
        ck.fail("x[%d]" % i, "not strictly increasing (expected more than %r, found %r)"
                % (float(x[i - 1]), float(x[i])))
    xnew = x if xnew is None else ck.vector("xnew", xnew, n, "as many as x")
    return x, n, xnew


def linear_interpolation(x, y, xnew, out=None):
    """y (values at x) linearly interpolated at xnew."""
    ffi, lib = _lib()
    x, n, xnew = _axes(x, y, xnew)
    w = _in_place("y", ck.vector("y", y, n, "one per x"), out)
    _call("x", 8 * n, lib.linear_interpolation, _ptr(ffi, x), _ptr(ffi, xnew), _n("x", x), _ptr(ffi, w))
    return w


def cubic_spline(x, y, xnew, out=None):
    """y (values at x) through the interpolating cubic spline at xnew."""
    ffi, lib = _lib()
    x, n, xnew = _axes(x, y, xnew)
    w = _in_place("y", ck.vector("y", y, n, "one per x"), out)
    _call("x", 16 * n, lib.cubic_spline, _ptr(ffi, x), _ptr(ffi, xnew), _n("x", x), _ptr(ffi, w))
    return w


def cubic_spline_smooth(x, y, lam, xnew=None, out=None):
    """The cubic smoothing spline of y (values at x) with 0 < lam <= 1
    (1 interpolates), evaluated at xnew (x by default)."""
    ffi, lib = _lib()
    x, n, xnew = _axes(x, y, xnew)
    lam = ck.real("lam", lam)
    if not 0.0 < lam <= 1.0:
        ck.fail("lam", "out of range (expected above 0 and at most 1, found %r)" % lam)
    w = _in_place("y", ck.vector("y", y, n, "one per x"), out)
    _call("x", 32 * n, lib.cubic_spline_smooth, _ptr(ffi, x), _ptr(ffi, xnew), _n("x", x),
          _ptr(ffi, w), ffi.new("double *", lam))
    return w


# ---- derivatives and filters ---------------------------------------------------

def first_derivative(y, step=1.0, out=None):
    ffi, lib = _lib()
    w = _in_place("y", y, out)
    _call("y", 8 * w.shape[0], lib.first_derivative, _n("y", w),
          ffi.new("double *", ck.real("step", step)), _ptr(ffi, w))
    return w


def second_derivative(y, step=1.0, out=None):
    ffi, lib = _lib()
    w = _in_place("y", y, out)
    _call("y", 8 * w.shape[0], lib.second_derivative, _n("y", w),
          ffi.new("double *", ck.real("step", step)), _ptr(ffi, w))
    return w


def savitzky_golay(y, order, window, out=None):
    """Savitzky-Golay smoothing; the (window - 1) / 2 values at each end are
    copied. The pairs (order, window) with coefficients: (2, 5), (2, 7),
    (2, 9) quadratic, (5, 7), (5, 9) quartic; any other pair copies y."""
    ffi, lib = _lib()
    y = ck.vector("y", y)
    o = np.empty_like(y) if out is None else ck.writable("out", out, y.shape[0])
    if out is not None and np.shares_memory(o, y):
        ck.fail("out", "overlaps y (expected a separate array)")
    lib.savitzkygolay(_n("y", y), ck.count("order", order, 0, I32), ck.count("window", window, 0, I32),
                      _ptr(ffi, y), _ptr(ffi, o))
    return o


def moving_mean(x, window, out=None):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    o = np.empty_like(x) if out is None else ck.writable("out", out, x.shape[0])
    _call("x", 16 * x.shape[0], lib.moving_mean, _n("x", x), ck.count("window", window, 1, I32),
          _ptr(ffi, x), _ptr(ffi, o))
    return o


# ---- fits, singular values, outliers -------------------------------------------

def polyfit1(x, y):
    """(intercept, slope) of the least-squares line."""
    ffi, lib = _lib()
    x, y = _pair(x, y)
    a, b = ffi.new("double *"), ffi.new("double *")
    lib.polyfit1(_n("x", x), _ptr(ffi, x), _ptr(ffi, y), a, b)
    return a[0], b[0]


def polynomial_coefficients(x, y):
    """Coefficients (highest power first) of the polynomial through 2, 3 or 4 points."""
    ffi, lib = _lib()
    x, y = _pair(x, y)
    k = x.shape[0]
    if k not in (2, 3, 4):
        ck.fail("x", "wrong length (expected 2, 3 or 4 points, found %d)" % k)
    c = [ffi.new("double *") for _ in range(k)]
    getattr(lib, "polynomial_coefficients_%d" % (k - 1))(_ptr(ffi, x), _ptr(ffi, y), *c)
    return np.array([v[0] for v in c])


def singular_values(a):
    """(singular values descending, converged) of an m x n matrix, n >= 3."""
    ffi, lib = _lib()
    a = ck.matrix("a", a)
    m, n = a.shape
    if n < 3:
        ck.fail("a", "too few columns (expected at least 3, found %d)" % n)
    w = np.zeros(n)
    flag = ffi.new("int32_t *", 0)
    _call("a", 8 * (m + 1) * n + 8 * n, lib.singular_values, m, n, _ptr(ffi, a), _ptr(ffi, w), flag)
    return w, flag[0] == 0


def _outliers(name, x):
    ffi, lib = _lib()
    x = ck.vector("x", x)
    flags = ffi.new("uint32_t[]", max(x.shape[0], 1))
    _call("x", 32 * x.shape[0], getattr(lib, name), _n("x", x), _ptr(ffi, x), flags)
    return np.array([bool(flags[i]) for i in range(x.shape[0])], dtype=bool)


def find_outliers_z_score(x):
    return _outliers("find_outliers_z_score", x)


def find_outliers_median(x):
    return _outliers("find_outliers_median", x)


def find_outliers_gesd(x):
    return _outliers("find_outliers_gesd", x)


def t_ppf(m):
    return _lib()[1].t_ppf(ck.count("m", m, 0, I32))


# ---- GPR kernels ---------------------------------------------------------------

KERNEL_FUNCTIONS = {
    "squaredexponential": "squared_exp_kernel", "exponential": "exp_kernel",
    "matern32": "matern32_kernel", "matern52": "matern52_kernel",
    "rationalquadratic": "rationalquadratic_kernel",
    "ardsquaredexponential": "ard_squared_exp_kernel", "ardexponential": "ard_exp_kernel",
    "ardmatern32": "ard_matern32_kernel", "ardmatern52": "ard_matern52_kernel",
    "ardrationalquadratic": "ard_rationalquadratic_kernel",
}


def kernel(name, theta, a, b):
    """The covariance of a and b under one of the library's kernels; theta
    as the kernel takes it (length scales, [alpha], sigma)."""
    from .core import KERNELS
    ffi, lib = _lib()
    ck.text("name", name, tuple(KERNEL_FUNCTIONS))
    a, b = _pair(a, b)
    d = a.shape[0]
    ard, has_alpha = KERNELS[name]
    count = (d if ard else 1) + (1 if has_alpha else 0) + 1
    theta = ck.vector("theta", theta, count, 'as kernel "%s" takes' % name)
    if np.any(~(theta[:-1] > 0)):
        ck.fail("theta", "not positive (expected length scales and alpha above 0, found %s)" % theta[:-1])
    return _call("a", 8 * d, getattr(lib, KERNEL_FUNCTIONS[name]), d, _ptr(ffi, theta), _ptr(ffi, a),
                 _ptr(ffi, b))
