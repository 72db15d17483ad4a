#!/usr/bin/python3
"""The peer of the speed comparison: the same measurement mathematics as
run_calculate, written with NumPy/SciPy/scikit-learn as an engineer would
write it, on the same data, timed in the same run.

The driver (orvane_peer_driver, built with -DORVANE_BUILD_BENCH=ON) writes
the inputs of the "sbc" and "gpr" workloads (tests/perf_workloads.h), the
library's results and its run_calculate time (median of 9 calls). This
script computes the same results with

  * all scans as one array expression (vendral ratios, peaks, the linear
    model, the shape screening's Mahalanobis distances as one product);
  * the smoothing spline of every scan as ONE banded solve (solve_banded
    with all scans as right-hand sides), or, for comparison, per scan with
    scipy.interpolate.make_smoothing_spline;
  * the GPR kernel sums with cdist and exp (all scans against all training
    vectors at once), or, for comparison, scikit-learn's
    GaussianProcessRegressor.predict;

checks that they agree with the library's within the stated tolerances,
times each (median of 9 calls, NumPy single-threaded) and writes the
ratios, with the machine and the BLAS, to bench/RESULTS.md.

Left out of the peer (they cost the library little and are no part of the
measurement mathematics): the hardware and spectrum-outlier checks, the
flow rate, the GESD screening of the constituent models.

Run:  /usr/bin/python3 bench/peer/peer.py --driver build/rel/bench/orvane_peer_driver
"""
import os
import sys

# OpenBLAS may be pinned to an older core type on this workplace; that slows
# a current NumPy. The peer's run alone goes without the pin (both variables
# together), single-threaded.
if os.environ.get("ORVANE_PEER_REEXEC") != "1":
    env = dict(os.environ)
    # --blas-dir DIR: a directory whose libblas.so.3 / liblapack.so.3 NumPy
    # and SciPy load instead of the system's (bench/peer/run.sh unpacks
    # OpenBLAS there when the system has only the reference BLAS).
    if "--blas-dir" in sys.argv:
        blas_dir = os.path.abspath(sys.argv[sys.argv.index("--blas-dir") + 1])
        env["LD_LIBRARY_PATH"] = blas_dir + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    env["ORVANE_PEER_REEXEC"] = "1"
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[name] = "1"
    os.execve(sys.executable, [sys.executable] + sys.argv, env)

import argparse
import json
import platform
import subprocess
import tempfile
import time

import numpy as np
from scipy.interpolate import make_smoothing_spline
from scipy.linalg import solve_banded
from scipy.spatial.distance import cdist
from threadpoolctl import threadpool_info, threadpool_limits

CALLS = 9
SQRT3 = np.sqrt(3.0)
SQRT5 = np.sqrt(5.0)

# Agreement with the library (relative to the largest magnitude of each
# compared array): the peer sums in other orders and solves the band system
# by another factorisation, so only rounding may differ.
TOLERANCE = 1e-9
# make_smoothing_spline solves the same smoothing problem by another basis.
TOLERANCE_MAKE_SMOOTHING_SPLINE = 1e-6


def load(directory):
    with open(os.path.join(directory, "manifest.json")) as f:
        manifest = json.load(f)

    def array(name):
        return np.fromfile(os.path.join(directory, name + ".f64"), dtype="<f8")

    return manifest, array


# ---------------------------------------------------------------------------
# The measurement, all scans at once
# ---------------------------------------------------------------------------

class Measurement:
    def __init__(self, manifest, array, prefix):
        self.x = array(prefix + "pixel_axis")
        self.xnew = array(prefix + "calibration_axis")
        self.n = len(self.x)
        self.m = int(manifest[prefix + "scans"])
        self.lam = manifest[prefix + "lambda"]
        self.dark = array(prefix + "dark_spectrum")
        self.white = array(prefix + "reference_spectrum")
        self.scans = array(prefix + "sample_scans").reshape(self.m, self.n)
        self.first = int(manifest[prefix + "first_pixel"]) - 1
        self.last = int(manifest[prefix + "last_pixel"]) - 1
        K = int(manifest[prefix + "window_pixel_count"])
        self.h = (K - 1) // 2
        d = self.h + 1
        self.maha_mean = array(prefix + "mahalanobis_mean")
        self.maha_S = array(prefix + "mahalanobis_inverse_covariance").reshape(d, d)
        self.peak_min = 0.05
        self.maha_limit = 1e6


def vendral(m, spectra):
    return (m.white - m.dark) / (spectra - m.dark) - 1.0


def smoothing_system(x, lam):
    """The band matrix (T + mu Q'Q) of the interior nodes in solve_banded's
    layout, and what the coefficients need."""
    n = len(x)
    h = np.diff(x)
    r = 3.0 / h
    mu = 2.0 * (1.0 - lam) / (3.0 * lam)
    i = np.arange(1, n - 1)
    f = np.zeros(n)
    f[1:n - 1] = -(r[:-1] + r[1:])
    r_ext = np.append(r, 0.0)
    diag = (r_ext[i - 1] ** 2 + f[i] ** 2 + r_ext[i] ** 2) * mu + 2.0 * (x[i + 1] - x[i - 1])
    f_next = np.append(f[2:n - 1], 0.0)
    sup1 = (f[i] * r_ext[i] + r_ext[i] * f_next) * mu + h[i]
    sup2 = mu * r_ext[i] * r_ext[i + 1]
    k = n - 2
    ab = np.zeros((5, k))
    ab[0, 2:] = sup2[:k - 2]
    ab[1, 1:] = sup1[:k - 1]
    ab[2, :] = diag
    ab[3, :-1] = sup1[:k - 1]
    ab[4, :-2] = sup2[:k - 2]
    return ab, h, r, f, mu


def segments(x, xnew):
    """The segment of each new point and its local abscissa: the first
    point and points below the axis on segment 1 extended, the last point and
    points above the axis on the last segment."""
    n = len(x)
    seg = np.clip(np.searchsorted(x, xnew, side="right") - 1, 0, n - 2)
    seg[xnew < x[0]] = 1
    seg[0] = 1
    seg[-1] = n - 2
    return seg, xnew - x[seg]


def smooth_banded(x, xnew, lam, Y):
    """Smoothing spline of every row of Y at once: one banded solve."""
    ab, h, r, f, mu = smoothing_system(x, lam)
    D = np.diff(Y, axis=1) * 3.0 / h
    rhs = D[:, 1:] - D[:, :-1]
    q = np.zeros_like(Y)
    q[:, 1:-1] = solve_banded((2, 2), ab, rhs.T).T
    # Q q at every node, then the cubic's coefficients of each segment.
    Qq = np.zeros_like(Y)
    Qq[:, 0] = r[0] * q[:, 1]
    Qq[:, 1:-1] = r[:-1] * q[:, :-2] + f[1:-1] * q[:, 1:-1] + r[1:] * q[:, 2:]
    Qq[:, -1] = r[-1] * q[:, -2]
    d = Y - mu * Qq
    a = (q[:, 1:] - q[:, :-1]) / (3.0 * h)
    c = (d[:, 1:] - d[:, :-1]) / h - h * (2.0 * q[:, :-1] + q[:, 1:]) / 3.0
    seg, t = segments(x, xnew)
    return ((a[:, seg] * t + q[:, seg]) * t + c[:, seg]) * t + d[:, seg]


def smooth_per_scan(x, xnew, lam, Y):
    """The same spline scan by scan with make_smoothing_spline (it minimises
    sum (y - g)^2 + L int g''^2; L = (1 - lam) / lam is this smoothing)."""
    seg, t = segments(x, xnew)
    out = np.empty_like(Y)
    for k in range(Y.shape[0]):
        spline = make_smoothing_spline(x, Y[k], lam=(1.0 - lam) / lam)
        # Past the axis (and at the first point) the library extends the
        # neighbouring segment's cubic, as the spline's own extrapolation does.
        out[k] = spline(x[seg] + t)
    return out


def balanced(rejected):
    """As many even as odd scans rejected, lowest first."""
    rejected = rejected.copy()
    even, odd = rejected[0::2].sum(), rejected[1::2].sum()
    for k in range(1, len(rejected), 2):
        if odd >= even:
            break
        if not rejected[k]:
            rejected[k] = True
            odd += 1
    for k in range(0, len(rejected), 2):
        if even >= odd:
            break
        if not rejected[k]:
            rejected[k] = True
            even += 1
    return rejected


def screening_distances(m, R):
    P = R[:, m.first + 2 * np.arange(m.h + 1)]
    lo = P.min(axis=1, keepdims=True)
    hi = P.max(axis=1, keepdims=True)
    dd = (P - lo) / (hi - lo) - m.maha_mean
    return np.sqrt(np.einsum("ij,ij->i", dd @ m.maha_S, dd))


# ---------------------------------------------------------------------------
# "sbc"
# ---------------------------------------------------------------------------

def sbc_milligrams(C, oil_rule, R):
    mg = R @ C.T
    if oil_rule is not None:
        s = oil_rule
        mg[..., 3] = s / (100.0 - s) * (mg[..., 0] + mg[..., 2])
    return mg


def run_sbc(m, C, smooth):
    s_oil = np.abs(C[3]).sum()
    oil_rule = s_oil if s_oil < 10.0 else None
    V = vendral(m, m.scans)
    peak = V[:, m.first:m.last + 1].max(axis=1)
    R = smooth(m.x, m.xnew, m.lam, V)
    totals = sbc_milligrams(C, oil_rule, R).sum(axis=1)
    distances = screening_distances(m, R)
    rejected = (m.peak_min > peak) | (totals < 20.0) | (totals > 5000.0) | (distances > m.maha_limit)
    kept = ~balanced(rejected)
    spectrum = m.scans[kept].mean(axis=0) if kept.any() else m.scans.mean(axis=0)
    v = smooth(m.x, m.xnew, m.lam, vendral(m, spectrum)[None, :])[0]
    mg = sbc_milligrams(C, oil_rule, v)
    return {"scan_resampled": R, "scan_totals": totals, "scan_distances": distances,
            "sample_spectrum": spectrum, "milligrams": mg, "total_milligrams": mg.sum(),
            "accepted": kept.sum()}


# ---------------------------------------------------------------------------
# "gpr"
# ---------------------------------------------------------------------------

class Model:
    def __init__(self, manifest, array, name):
        self.kernel = manifest[name + "_kernel"]
        self.start = int(manifest[name + "_window_start"]) - 1
        self.end = int(manifest[name + "_window_end"])
        self.X = array(name + "_training_inputs").reshape(-1, self.end - self.start)
        self.targets = []
        t = 0
        while name + "_target%d_name" % t in manifest:
            self.targets.append((manifest[name + "_target%d_name" % t],
                                 array(name + "_target%d_alpha" % t),
                                 array(name + "_target%d_theta" % t)))
            t += 1


def kernel_matrix(kernel, theta, F, X):
    d = X.shape[1]
    if kernel.startswith("ard"):
        l = theta[:d]
        sigma = theta[d]
        s = cdist(F / l, X / l, "sqeuclidean")
        if kernel == "ardsquaredexponential":
            return sigma * sigma * np.exp(-0.5 * s)
        t = np.sqrt(5.0 * s)
        if kernel == "ardmatern52":
            return sigma * sigma * (1.0 + t + t * t / 3.0) * np.exp(-t)
        raise ValueError(kernel)
    l = theta[0]
    if kernel == "rationalquadratic":
        alpha, sigma = theta[1], theta[2]
        r2 = cdist(F, X, "sqeuclidean")
        return sigma * sigma * (1.0 + r2 / (2.0 * alpha * l * l)) ** -alpha
    sigma = theta[1]
    if kernel == "squaredexponential":
        return sigma * sigma * np.exp(-0.5 * cdist(F, X, "sqeuclidean") / (l * l))
    r = cdist(F, X, "euclidean")
    if kernel == "exponential":
        return sigma * sigma * np.exp(-r / l)
    t = (SQRT3 if kernel == "matern32" else SQRT5) * r / l
    if kernel == "matern32":
        return sigma * sigma * (1.0 + t) * np.exp(-t)
    if kernel == "matern52":
        return sigma * sigma * (1.0 + t + 5.0 * r * r / (3.0 * l * l)) * np.exp(-t)
    raise ValueError(kernel)


def predict_cdist(model, target, F):
    _, alpha, theta = model.targets[target]
    return kernel_matrix(model.kernel, theta, F[:, model.start:model.end], model.X) @ alpha


def sklearn_regressor(model, target):
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import ConstantKernel, Matern, RBF, RationalQuadratic
    _, alpha, theta = model.targets[target]
    d = model.X.shape[1]
    k = model.kernel
    if k.startswith("ard"):
        sigma, l = theta[d], theta[:d]
    elif k == "rationalquadratic":
        sigma, l = theta[2], theta[0]
    else:
        sigma, l = theta[1], theta[0]
    shape = {"squaredexponential": lambda: RBF(l), "ardsquaredexponential": lambda: RBF(l),
             "exponential": lambda: Matern(l, nu=0.5), "matern32": lambda: Matern(l, nu=1.5),
             "matern52": lambda: Matern(l, nu=2.5), "ardmatern52": lambda: Matern(l, nu=2.5),
             "rationalquadratic": lambda: RationalQuadratic(l, theta[1])}[k]()
    gpr = GaussianProcessRegressor(kernel=ConstantKernel(sigma * sigma, "fixed") * shape)
    # A trained model as the calibration holds it: training inputs and alpha.
    gpr.kernel_ = gpr.kernel
    gpr.X_train_ = model.X
    gpr.alpha_ = alpha
    gpr.n_features_in_ = d
    gpr._y_train_mean = np.zeros(1)
    gpr._y_train_std = 1.0
    # predict (in this version) also solves with the Cholesky factor of the
    # training covariance, even when no variance is asked for. The factor's
    # values do not reach the mean: any lower triangle of the right size
    # costs the same, so the identity stands in for it.
    gpr.L_ = np.eye(model.X.shape[0])
    return gpr


def run_gpr(m, totals, constituents, predict):
    V = vendral(m, m.scans)
    peak = V[:, m.first:m.last + 1].max(axis=1)
    R = smooth_banded(m.x, m.xnew, m.lam, V)
    scan_totals = np.mean([predict(model, 0, R) for model in totals], axis=0)
    distances = screening_distances(m, R)
    rejected = (m.peak_min > peak) | (distances > m.maha_limit)
    kept = ~balanced(rejected)
    spectrum = m.scans[kept].mean(axis=0) if kept.any() else m.scans.mean(axis=0)
    v = smooth_banded(m.x, m.xnew, m.lam, vendral(m, spectrum)[None, :])
    T = np.mean([predict(model, 0, v)[0] for model in totals])
    # Protein, moisture and oil of every constituent model, as percentages
    # of the dry matter, averaged over the models.
    r = np.array([[predict(model, t, v)[0] for t in range(3)] for model in constituents])
    W = T - r[:, 1]
    percentages = np.array([(r[:, 0] / W).mean(), (r[:, 1] / T).mean(), (r[:, 2] / W).mean()]) * 100
    return {"scan_totals": scan_totals, "sample_spectrum": spectrum, "total_milligrams": T,
            "final_constituent_predictions": r[:, 0], "percentages": percentages,
            "accepted": kept.sum()}


# ---------------------------------------------------------------------------
# Agreement, timing, report
# ---------------------------------------------------------------------------

def agreement(name, ours, theirs, tolerance):
    ours = np.asarray(ours, dtype=float).ravel()
    theirs = np.asarray(theirs, dtype=float).ravel()
    scale = max(np.abs(theirs).max(), 1e-300)
    deviation = np.abs(ours - theirs).max() / scale
    ok = deviation <= tolerance
    print("  %-40s max relative deviation %.2e (tolerance %.0e) %s"
          % (name, deviation, tolerance, "ok" if ok else "FAILED"))
    return ok, deviation


def median_ms(fn):
    fn()
    times = []
    for _ in range(CALLS):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1e3)
    return float(np.median(times))


def machine():
    model = platform.processor() or "unknown"
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and model in ("unknown", "", "x86_64"):
                    model = line.split(":", 1)[1].strip()
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    features = [x for x in ("avx2", "fma", "avx512f") if x in flags]
    return "%s, %d logical cores, %s" % (model, os.cpu_count() or 0, " ".join(features) or "no AVX2")


def kernel_sum_lines(path):
    """The GPR kernel sums at 2000 x 64 against two bounds, bit-identical
    SIMD kernels that only do the sums, on each path of this machine, from
    one run of orvane_bench_internal."""
    # On a machine shared with other work the least disturbed repetition is
    # the one that shows the code's own cost: the minimum of many short ones,
    # the benchmarks interleaved at random so that a busy spell of the
    # machine falls on all of them alike.
    repetitions = 30
    run = subprocess.run([path, "--benchmark_format=json", "--benchmark_min_time=0.05",
                          "--benchmark_repetitions=%d" % repetitions,
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_filter=^BM_(distance_bound|sums_bound|kernel_sum|rq_pow)/"],
                         check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration" and not b.get("error_occurred"):
            name = b["run_name"]
            times[name] = min(times.get(name, b["real_time"]), b["real_time"])
    lines = ["Kernel sums at 2000 x 64 (µs, the fastest of %d repetitions of `orvane_bench_internal`,"
             " interleaved at random; load average %s before the run). Bound 1 is a bit-identical"
             " SIMD kernel that only forms the distance sums; bound 2 also forms the weighted sum"
             " over the rows in row order (the kernel sum without its covariance formula):"
             % (repetitions, load_average()),
             "",
             "| path | bound 1 (iso) | bound 2 (iso) | squared exp. | / bound 1 | / bound 2 (≤ 1.3×)"
             " | Matern 5/2 | bound 1 (ARD) | ARD squared exp. | ARD Matern 5/2 | ARD / iso (≤ 1.5×) |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for p in ("avx512", "avx2"):
        t = lambda name: times.get(name)
        bound = t("BM_distance_bound/" + p)
        bound2 = t("BM_sums_bound/" + p)
        se = t("BM_kernel_sum/%s_squaredexponential" % p)
        if bound is None or bound2 is None or se is None:
            lines.append("| %s | not available on this machine |||||||||| " % p)
            continue
        m52 = t("BM_kernel_sum/%s_matern52" % p)
        bound_ard = t("BM_distance_bound/%s_ard" % p)
        ard_se = t("BM_kernel_sum/%s_ardsquaredexponential" % p)
        ard_m52 = t("BM_kernel_sum/%s_ardmatern52" % p)
        r1 = se / bound
        r2 = se / bound2
        q = ard_se / se
        lines.append("| %s | %.1f | %.1f | %.1f | %.2f× | %.2f× %s | %.1f | %.1f | %.1f | %.1f | %.2f× %s |"
                     % (p, bound, bound2, se, r1, r2, "met" if r2 <= 1.3 else "not met", m52,
                        bound_ard, ard_se, ard_m52, q, "met" if q <= 1.5 else "not met"))
    scalar = times.get("BM_kernel_sum/scalar_squaredexponential")
    if scalar:
        lines += ["", "Scalar path (the reference every SIMD path is tested against): squared"
                  " exponential %.1f µs." % scalar]
    rq = []
    for p in ("avx512", "avx2", "scalar"):
        own = times.get("BM_rq_pow/%s_library" % p)
        platform = times.get("BM_rq_pow/%s_platform" % p)
        if own and platform:
            rq.append("%s %.1f µs against %.1f µs (%.2f×)" % (p, own, platform, own / platform))
    if rq:
        lines += ["", "Rational quadratic kernel sum at 2000 x 64 with the library's pow in the"
                  " lanes of each path, against the same sum with the platform's `std::pow`"
                  " (one row at a time) on the same distances (target ≤ 1.10×): "
                  + "; ".join(rq) + "."]
    return lines


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return "/".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True, help="path of orvane_peer_driver")
    parser.add_argument("--blas-dir", help="directory of the BLAS/LAPACK to load")
    parser.add_argument("--bench-internal",
                        help="path of orvane_bench_internal: adds the kernel-sum targets")
    parser.add_argument("--results", default=os.path.join(os.path.dirname(__file__), "..",
                                                          "RESULTS.md"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([args.driver, directory, str(CALLS)], check=True)
        manifest, array = load(directory)

        with threadpool_limits(limits=1):
            blas = ["%s %s, %s kernels, %s thread" % (i.get("internal_api"), i.get("version"),
                                                       i.get("architecture"), i.get("num_threads"))
                    for i in threadpool_info() if i.get("user_api") == "blas"]
            if not blas:
                blas = ["none with a thread pool (the reference BLAS, single-threaded)"]
            all_ok = True

            print("sbc: agreement with the library")
            sbc = Measurement(manifest, array, "sbc_")
            C = array("sbc_coefficients").reshape(4, sbc.n)
            peer = run_sbc(sbc, C, smooth_banded)
            for key, tol in (("scan_resampled", TOLERANCE), ("scan_totals", TOLERANCE),
                             ("scan_distances", TOLERANCE), ("sample_spectrum", TOLERANCE),
                             ("milligrams", TOLERANCE)):
                all_ok &= agreement(key, peer[key], array("sbc_" + key), tol)[0]
            all_ok &= agreement("total_milligrams", peer["total_milligrams"],
                                manifest["sbc_total_milligrams"], TOLERANCE)[0]
            all_ok &= peer["accepted"] == manifest["sbc_accepted"]
            per_scan = run_sbc(sbc, C, smooth_per_scan)
            # Interior points: the library's first point extends segment 1.
            all_ok &= agreement("scan_resampled (make_smoothing_spline)",
                                per_scan["scan_resampled"][:, 1:],
                                array("sbc_scan_resampled").reshape(sbc.m, sbc.n)[:, 1:],
                                TOLERANCE_MAKE_SMOOTHING_SPLINE)[0]

            print("gpr: agreement with the library")
            gpr = Measurement(manifest, array, "gpr_")
            totals = [Model(manifest, array, "gpr_total%d" % i) for i in range(3)]
            constituents = [Model(manifest, array, "gpr_constituent%d" % i) for i in range(5)]
            peer_gpr = run_gpr(gpr, totals, constituents, predict_cdist)
            for key in ("scan_totals", "sample_spectrum", "final_constituent_predictions"):
                all_ok &= agreement(key, peer_gpr[key], array("gpr_" + key), TOLERANCE)[0]
            all_ok &= agreement("total_milligrams", peer_gpr["total_milligrams"],
                                manifest["gpr_total_milligrams"], TOLERANCE)[0]
            regressors = {}

            def predict_sklearn(model, target, F):
                key = (id(model), target)
                if key not in regressors:
                    regressors[key] = sklearn_regressor(model, target)
                return regressors[key].predict(F[:, model.start:model.end])

            peer_sk = run_gpr(gpr, totals, constituents, predict_sklearn)
            all_ok &= agreement("scan_totals (scikit-learn)", peer_sk["scan_totals"],
                                array("gpr_scan_totals"), TOLERANCE)[0]

            print("timing (median of %d calls)" % CALLS)
            t_sbc = median_ms(lambda: run_sbc(sbc, C, smooth_banded))
            t_sbc_per_scan = median_ms(lambda: run_sbc(sbc, C, smooth_per_scan))
            t_gpr = median_ms(lambda: run_gpr(gpr, totals, constituents, predict_cdist))
            t_gpr_sk = median_ms(lambda: run_gpr(gpr, totals, constituents, predict_sklearn))

    o_sbc, o_gpr = manifest["sbc_ms"], manifest["gpr_ms"]
    rows = [
        ("sbc", "NumPy/SciPy, all scans vectorised, one banded solve", t_sbc, o_sbc, 6.0),
        ("sbc", "per-scan make_smoothing_spline", t_sbc_per_scan, o_sbc, 400.0),
        ("gpr", "NumPy/SciPy, all scans vectorised, cdist and exp", t_gpr, o_gpr, 3.0),
        ("gpr", "scikit-learn GaussianProcessRegressor.predict", t_gpr_sk, o_gpr, None),
    ]
    lines = [
        "# Speed against the NumPy/SciPy peer",
        "",
        "Written by `bench/peer/peer.py` (one run: the library through `orvane_peer_driver`,",
        "then the peer, on the same data; medians of %d calls; do not edit by hand)." % CALLS,
        "",
        "- Machine: %s" % machine(),
        "- Peer: Python %s, NumPy %s, single-threaded; BLAS as threadpoolctl reports it: %s"
        % (platform.python_version(), np.__version__,
           "; ".join(blas)),
        "- Agreement with the library: %s (tolerance %.0e relative, %.0e for"
        " make_smoothing_spline)" % ("all within tolerance" if all_ok else "FAILED",
                                      TOLERANCE, TOLERANCE_MAKE_SMOOTHING_SPLINE),
        "",
        "| workload | peer | peer ms | orvane `run_calculate` ms | ratio | target | met |",
        "|---|---|---:|---:|---:|---:|---|",
    ]
    for workload, peer_name, t_peer, t_orvane, target in rows:
        ratio = t_peer / t_orvane
        lines.append("| \"%s\" | %s | %.3f | %.3f | %.1f× | %s | %s |" % (
            workload, peer_name, t_peer, t_orvane, ratio,
            "≥ %g×" % target if target else "—",
            ("yes" if ratio >= target else "no") if target else "—"))
    if "batch_count" in manifest:
        one, eight = manifest["batch_1_thread_s"], manifest["batch_8_threads_s"]
        efficiency = one / (8.0 * eight)
        lines += ["", "Batch evaluation, the library alone (%d \"sbc\" measurements, records per thread;"
                  " the host's file reading not included): 1 thread %.3f s, 8 threads %.3f s,"
                  " parallel efficiency %.2f (target ≥ 0.8: %s)."
                  % (manifest["batch_count"], one, eight, efficiency,
                     "met" if efficiency >= 0.8 else "not met")]
        if "compute_1_thread_s" in manifest:
            c1, c8 = manifest["compute_1_thread_s"], manifest["compute_8_threads_s"]
            own = c1 / (8.0 * c8)
            lines[-1] += (" The machine's own scaling at the same time (a compute loop without"
                          " memory traffic on the same threads, round by round, medians of %d"
                          " rounds): 1 thread %.3f s, 8 threads %.3f s, efficiency %.2f; the"
                          " library's efficiency relative to the machine's %.2f."
                          % (manifest["batch_rounds"], c1, c8, own, efficiency / own))
    if args.bench_internal:
        lines += [""] + kernel_sum_lines(args.bench_internal)
    text = "\n".join(lines) + "\n"
    print(text)
    marker = "<!-- peer table -->"
    previous = ""
    if os.path.exists(args.results):
        with open(args.results) as f:
            previous = f.read()
    if marker in previous:
        head, _, rest = previous.partition(marker)
        _, _, tail = rest.partition(marker)
        text = head + marker + "\n" + text + marker + tail
    else:
        text = marker + "\n" + text + marker + "\n" + previous
    with open(args.results, "w") as f:
        f.write(text)
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
