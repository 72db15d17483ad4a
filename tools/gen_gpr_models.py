#!/usr/bin/python3
"""Writes tests/data/gpr_models.inc: Gaussian-process calibrations trained by
scikit-learn (Debian's python3-sklearn), for the prediction tests.

Simulated vendral spectra of grain with known composition (protein, moisture,
oil and carbohydrate bands on a sloping baseline, with noise) train one
Gaussian-process regressor per target ("protein" and "moisture") for every
kernel family and two feature forms:
  window      first derivative and standardisation, then 16 window values
  projection  baseline removal and unit length, then the scores of the
              window on 5 PCA loadings
Each kernel is a ConstantKernel times RBF, Matern (nu 0.5, 1.5, 2.5) or
RationalQuadratic, isotropic and with one length scale per feature. The
ARD rational quadratic, which scikit-learn has only isotropic, is trained as
RationalQuadratic(length_scale=1, fixed) on features divided by fixed
per-feature length scales: the same covariance.

Exported in the library's layout: the training vectors of each form (shared
by its models), alpha_ of each target, the kernel parameters (sigma = sqrt of
the ConstantKernel value), the basis and the output scaling: scikit-learn
normalises y, so a target's slope is the training y's standard deviation and
its intercept the mean (basis "none"), or the mean is carried by the basis
"constant" (beta = mean / std) with intercept 0. The expected values are
scikit-learn's predict() on new spectra, which the library must reproduce
within 1e-9 relative.

It also writes kernel values of scikit-learn's kernels on fixed vector pairs
(each of the ten kernels, 1e-12 relative).

The hyperparameters were found by maximising the marginal likelihood
(--search does it again) and are kept, rounded to 3 digits, in
HYPERPARAMETERS: the models are fitted with them fixed, so the file does not
depend on where that search ends on this processor.

Everything is written as hexadecimal floats. Reference BLAS, one thread.
--check compares the numbers within the tolerance stated at the end of
main(): alpha_ and the predictions move in the last bits between
processors.

Run:  /usr/bin/python3 tools/gen_gpr_models.py [--check | --search | --help]
"""
import os
import textwrap

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import warnings

import numpy as np
from sklearn.decomposition import PCA
from sklearn.exceptions import ConvergenceWarning
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, Matern, RationalQuadratic

from generated import Tolerance, arguments, emit

INPUT_COUNT = 40
TRAINING_COUNT = 50
TEST_COUNT = 6


# ---- simulated spectra -----------------------------------------------------

def band(x, centre, width):
    return np.exp(-0.5 * ((x - centre) / width) ** 2)


def simulate(rng, count):
    """Spectra (count x INPUT_COUNT) and their dry-basis protein and wet
    moisture percentages."""
    x = np.linspace(0.0, 1.0, INPUT_COUNT)
    protein = rng.uniform(9.0, 16.0, count)      # % of dry matter
    moisture = rng.uniform(10.0, 18.0, count)    # % of the sample
    oil = rng.uniform(1.5, 4.0, count)           # % of dry matter
    carbohydrate = 100.0 - protein - oil
    dry = (100.0 - moisture) / 100.0
    spectra = np.empty((count, INPUT_COUNT))
    for i in range(count):
        absorbance = (protein[i] * dry[i] * 0.030 * band(x, 0.30, 0.06)
                      + moisture[i] * 0.035 * band(x, 0.62, 0.05)
                      + oil[i] * dry[i] * 0.040 * band(x, 0.82, 0.04)
                      + carbohydrate[i] * dry[i] * 0.008 * band(x, 0.45, 0.25))
        baseline = rng.uniform(0.0, 0.05) + rng.uniform(-0.02, 0.02) * x
        spectra[i] = absorbance + baseline + rng.normal(0.0, 5e-4, INPUT_COUNT)
    return spectra, {"protein": protein, "moisture": moisture}


# ---- the library's preprocessing, step for step -----------------------------

def first_derivative(y):
    n = len(y)
    t = np.empty(n)
    for i in range(2, n - 2):
        t[i] = ((8.0 * y[i + 1] - y[i + 2]) - 8.0 * y[i - 1]) + y[i - 2]
    t[0] = (y[1] - y[0]) * 12.0
    t[1] = (y[2] - y[1]) * 12.0
    t[n - 2] = (y[n - 2] - y[n - 3]) * 12.0
    t[n - 1] = (y[n - 1] - y[n - 2]) * 12.0
    return t / 12.0


FORMS = [
    # name, derivative (order), baseline, standardisation, unit length,
    # window from 1, projection input count (0: no projection), components
    dict(name="window", derivative_order=1, baseline_removal=0, standardisation=1,
         unit_length=0, window_start=10, window_end=25, projection_input_count=0),
    dict(name="projection", derivative_order=0, baseline_removal=1, standardisation=0,
         unit_length=1, window_start=5, window_end=36, projection_input_count=32,
         components=5),
]


def preprocess(form, spectrum):
    x = np.array(spectrum, dtype=float)
    first, last = form["window_start"] - 1, form["window_end"] - 1
    window = slice(first, last + 1)
    if form["derivative_order"] == 1:
        x = first_derivative(x)
    if form["baseline_removal"]:
        x = x - np.min(x[window])
    if form["standardisation"]:
        x = (x - np.mean(x[window])) / np.std(x[window], ddof=1)
    if form["unit_length"]:
        x = x / np.sqrt(np.sum(x[window] * x[window]))
    if form["projection_input_count"]:
        return x[first:first + form["projection_input_count"]]
    return x[window]


# ---- models ----------------------------------------------------------------

FAMILIES = [
    # library kernel name, scikit-learn kernel, one length scale per feature
    ("squaredexponential", lambda l: RBF(l, (1e-3, 1e4)), False),
    ("exponential", lambda l: Matern(l, (1e-3, 1e4), nu=0.5), False),
    ("matern32", lambda l: Matern(l, (1e-3, 1e4), nu=1.5), False),
    ("matern52", lambda l: Matern(l, (1e-3, 1e4), nu=2.5), False),
    ("rationalquadratic", lambda l: RationalQuadratic(l, 1.0, (1e-3, 1e4), (1e-3, 1e4)), False),
    ("ardsquaredexponential", lambda l: RBF(l, (1e-3, 1e4)), True),
    ("ardexponential", lambda l: Matern(l, (1e-3, 1e4), nu=0.5), True),
    ("ardmatern32", lambda l: Matern(l, (1e-3, 1e4), nu=1.5), True),
    ("ardmatern52", lambda l: Matern(l, (1e-3, 1e4), nu=2.5), True),
    ("ardrationalquadratic", None, True),
]


# The hyperparameters of every model (the kernel's free hyperparameters in
# the order of its theta: constant, length scales, rational-quadratic
# alpha), found by maximising the marginal likelihood and rounded to 3
# digits. That search ends at other points on other processors (numpy's exp
# and the C library differ in the last bits, and along the length scales of
# features that carry no information the likelihood is flat), so its result
# is kept here and the models are fitted with it fixed. --search runs it
# again and prints this table.
HYPERPARAMETERS = {
    ("window", "squaredexponential", "protein"):
        [13.7, 1.29],
    ("window", "squaredexponential", "moisture"):
        [6.99, 1.63],
    ("window", "exponential", "protein"):
        [6.36, 13.0],
    ("window", "exponential", "moisture"):
        [3.91, 17.7],
    ("window", "matern32", "protein"):
        [67.1, 6.04],
    ("window", "matern32", "moisture"):
        [29.8, 6.67],
    ("window", "matern52", "protein"):
        [21.9, 2.34],
    ("window", "matern52", "moisture"):
        [11.9, 2.92],
    ("window", "rationalquadratic", "protein"):
        [13.7, 10000.0, 1.29],
    ("window", "rationalquadratic", "moisture"):
        [6.99, 10000.0, 1.63],
    ("window", "ardsquaredexponential", "protein"):
        [9.07, 286.0, 5830.0, 10000.0, 4280.0, 492.0, 1.59, 1.82, 107.0, 2810.0, 1.26, 1.05,
         1280.0, 6620.0, 10000.0, 10000.0, 0.312],
    ("window", "ardsquaredexponential", "moisture"):
        [8.46, 6230.0, 1.46, 1.03, 2.39, 2380.0, 10000.0, 10000.0, 6130.0, 4330.0, 1230.0, 4160.0,
         1030.0, 10000.0, 6120.0, 3240.0, 0.719],
    ("window", "ardexponential", "protein"):
        [2.43, 10000.0, 10000.0, 10000.0, 10000.0, 6520.0, 9.61, 10000.0, 10000.0, 10000.0, 8.52,
         2.42, 10000.0, 10000.0, 10000.0, 10000.0, 3.8],
    ("window", "ardexponential", "moisture"):
        [2.76, 10000.0, 3200.0, 10.7, 2.49, 10000.0, 10000.0, 6980.0, 10000.0, 6750.0, 4650.0,
         10000.0, 497.0, 8270.0, 10000.0, 2870.0, 10000.0],
    ("window", "ardmatern32", "protein"):
        [40.9, 5080.0, 10000.0, 4420.0, 990.0, 1920.0, 5.84, 6.86, 5590.0, 10000.0, 5.02, 3.86,
         1310.0, 2960.0, 10000.0, 7050.0, 1.85],
    ("window", "ardmatern32", "moisture"):
        [56.7, 9740.0, 8.26, 5.64, 8.29, 1640.0, 6190.0, 4480.0, 9160.0, 10000.0, 4270.0, 3360.0,
         5540.0, 5740.0, 9980.0, 7560.0, 3.56],
    ("window", "ardmatern52", "protein"):
        [17.5, 1260.0, 9560.0, 10000.0, 2300.0, 777.0, 2.86, 3.18, 226.0, 3830.0, 2.26, 1.92,
         1490.0, 4420.0, 10000.0, 9250.0, 0.742],
    ("window", "ardmatern52", "moisture"):
        [17.7, 10000.0, 2.98, 2.12, 3.72, 4080.0, 10000.0, 10000.0, 10000.0, 8710.0, 6930.0,
         10000.0, 8180.0, 4580.0, 9890.0, 5310.0, 1.32],
    ("window", "ardrationalquadratic", "protein"):
        [8.3, 6.53],
    ("window", "ardrationalquadratic", "moisture"):
        [8.47, 10000.0],
    ("projection", "squaredexponential", "protein"):
        [107.0, 0.671],
    ("projection", "squaredexponential", "moisture"):
        [161.0, 1.04],
    ("projection", "exponential", "protein"):
        [5.22, 2.25],
    ("projection", "exponential", "moisture"):
        [4.19, 2.6],
    ("projection", "matern32", "protein"):
        [8080.0, 10.9],
    ("projection", "matern32", "moisture"):
        [9740.0, 15.0],
    ("projection", "matern52", "protein"):
        [329.0, 1.52],
    ("projection", "matern52", "moisture"):
        [488.0, 2.35],
    ("projection", "rationalquadratic", "protein"):
        [107.0, 10000.0, 0.671],
    ("projection", "rationalquadratic", "moisture"):
        [161.0, 10000.0, 1.04],
    ("projection", "ardsquaredexponential", "protein"):
        [19.0, 1.14, 0.186, 10000.0, 1.03, 628.0],
    ("projection", "ardsquaredexponential", "moisture"):
        [162.0, 1.05, 0.938, 5.9, 0.758, 1220.0],
    ("projection", "ardexponential", "protein"):
        [2.74, 8.08, 0.919, 10000.0, 8560.0, 9250.0],
    ("projection", "ardexponential", "moisture"):
        [4.09, 2.32, 2.5, 1440.0, 2.34, 185.0],
    ("projection", "ardmatern32", "protein"):
        [404.0, 9.91, 1.72, 10000.0, 8.56, 10000.0],
    ("projection", "ardmatern32", "moisture"):
        [7560.0, 13.8, 12.2, 70.8, 9.19, 10000.0],
    ("projection", "ardmatern52", "protein"):
        [56.6, 2.51, 0.43, 8920.0, 2.32, 684.0],
    ("projection", "ardmatern52", "moisture"):
        [496.0, 2.4, 2.11, 13.3, 1.71, 2520.0],
    ("projection", "ardrationalquadratic", "protein"):
        [18.9, 10000.0],
    ("projection", "ardrationalquadratic", "moisture"):
        [162.0, 10000.0],
}
_searched = {}


def with_values(kernel, values):
    """kernel with its free hyperparameters set to values (theta order),
    set directly: exp(log(v)) may differ from v in the last bit."""
    values = list(values)
    settings = {}
    for h in kernel.hyperparameters:
        if h.fixed:
            continue
        taken, values = values[:h.n_elements], values[h.n_elements:]
        settings[h.name] = np.array(taken) if h.n_elements > 1 else taken[0]
    assert not values, "more values than hyperparameters"
    return kernel.set_params(**settings)


def fit(kernel, X, y, key):
    # A noise variance of 1 % of the normalised y keeps alpha_ moderate, so
    # the kernel sum does not cancel much.
    if ARGS.search:
        gpr = GaussianProcessRegressor(kernel=kernel, alpha=1e-2, normalize_y=True,
                                       n_restarts_optimizer=0, random_state=0)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            gpr.fit(X, y)
        values = [float(f"{v:.3g}") for v in np.exp(gpr.kernel_.theta)]
        _searched[key] = values
    else:
        values = HYPERPARAMETERS[key]
    return GaussianProcessRegressor(kernel=with_values(kernel, values), alpha=1e-2,
                                    normalize_y=True, optimizer=None).fit(X, y)


def sigma_of(kernel):
    return float(np.sqrt(kernel.k1.constant_value))


def train(name, make, ard, X, y, X_test, ard_scales, key):
    """One target: (theta in the library's layout, alpha_, y mean, y std,
    predictions on X_test)."""
    d = X.shape[1]
    if name == "ardrationalquadratic":
        # Per-feature length scales taken as fixed: RQ of the scaled features.
        kernel = ConstantKernel(1.0, (1e-4, 1e4)) * RationalQuadratic(
            1.0, 1.0, "fixed", (1e-3, 1e4))
        gpr = fit(kernel, X / ard_scales, y, key)
        k = gpr.kernel_
        theta = list(ard_scales) + [float(k.k2.alpha), sigma_of(k)]
        predicted = gpr.predict(X_test / ard_scales)
    else:
        start = np.ones(d) if ard else 1.0
        gpr = fit(ConstantKernel(1.0, (1e-4, 1e4)) * make(start), X, y, key)
        k = gpr.kernel_
        scales = [float(v) for v in np.atleast_1d(k.k2.length_scale)]
        theta = scales + ([float(k.k2.alpha)] if name == "rationalquadratic" else [])
        theta.append(sigma_of(k))
        predicted = gpr.predict(X_test)
    return dict(theta=theta, alpha=gpr.alpha_.ravel(), mean=float(gpr._y_train_mean),
                std=float(gpr._y_train_std), predicted=predicted)


# ---- output ----------------------------------------------------------------

def array(name, values):
    values = [float(v) for v in np.ravel(values)]
    body = ",\n    ".join(", ".join(v.hex() for v in values[i:i + 4])
                          for i in range(0, len(values), 4))
    return f"inline constexpr double {name}[{len(values)}] = {{\n    {body}}};"


def kernel_cases(rng, out):
    """Kernel values of scikit-learn on pairs at growing distances."""
    d = 5
    l, alpha, sigma = 1.3, 0.8, 0.7
    scales = np.array([0.5, 1.0, 2.0, 0.8, 1.5])
    constant = ConstantKernel(sigma * sigma)
    iso = {"squaredexponential": RBF(l), "exponential": Matern(l, nu=0.5),
           "matern32": Matern(l, nu=1.5), "matern52": Matern(l, nu=2.5),
           "rationalquadratic": RationalQuadratic(l, alpha)}
    ard = {"ardsquaredexponential": RBF(scales), "ardexponential": Matern(scales, nu=0.5),
           "ardmatern32": Matern(scales, nu=1.5), "ardmatern52": Matern(scales, nu=2.5)}
    out += [array("kernel_theta_iso", [l, sigma]),
            array("kernel_theta_rq", [l, alpha, sigma]),
            array("kernel_theta_ard", list(scales) + [sigma]),
            array("kernel_theta_ard_rq", list(scales) + [alpha, sigma])]
    a = rng.normal(0.0, 1.0, d)
    pairs = []
    for step in (0.01, 0.3, 1.0, 3.0):
        pairs.append(a + step * rng.normal(0.0, 1.0, d))
    out += [array("kernel_a", a), array("kernel_b", np.array(pairs))]
    rows = []
    for name in FAMILIES:
        name = name[0]
        for j, b in enumerate(pairs):
            A, B = a[None, :], b[None, :]
            if name in iso:
                value = (constant * iso[name])(A, B)[0, 0]
                theta = "kernel_theta_rq" if name == "rationalquadratic" else "kernel_theta_iso"
            elif name in ard:
                value = (constant * ard[name])(A, B)[0, 0]
                theta = "kernel_theta_ard"
            else:
                value = (constant * RationalQuadratic(1.0, alpha))(A / scales, B / scales)[0, 0]
                theta = "kernel_theta_ard_rq"
            rows.append(f'    {{"{name}", {theta}, kernel_b + {j * d}, {float(value).hex()}}},')
    out += ["struct kernel_case {", "    const char *kernel;", "    const double *theta;",
            "    const double *b;", "    double expected;", "};",
            f"inline constexpr std::uint32_t kernel_d = {d};",
            f"inline constexpr kernel_case kernel_cases[{len(rows)}] = {{", *rows, "};", ""]


def search_option(parser):
    parser.add_argument("--search", action="store_true",
                        help="search the hyperparameters again, print them for the table "
                             "HYPERPARAMETERS and write nothing")


ARGS = None


def main():
    global ARGS
    ARGS = arguments(__doc__, search_option)
    rng = np.random.default_rng(20261223)
    out = ["// Generated by tools/gen_gpr_models.py; do not edit.",
           "namespace gpr_refs {", ""]
    kernel_cases(rng, out)

    spectra, truth = simulate(rng, TRAINING_COUNT)
    test_spectra, _ = simulate(rng, TEST_COUNT)
    out += [f"inline constexpr std::uint32_t input_count = {INPUT_COUNT};",
            f"inline constexpr std::uint32_t training_count = {TRAINING_COUNT};",
            f"inline constexpr std::uint32_t test_count = {TEST_COUNT};",
            array("test_spectra", test_spectra), ""]

    features = []
    form_rows = []
    for index, form in enumerate(FORMS):
        X = np.array([preprocess(form, s) for s in spectra])
        X_test = np.array([preprocess(form, s) for s in test_spectra])
        loadings = center = "nullptr"
        if form["projection_input_count"]:
            pca = PCA(n_components=form["components"], svd_solver="full").fit(X)
            L = pca.components_.T            # row k: window value k, column j: feature j
            c = pca.mean_
            out += [array(f"form{index}_loadings", L), array(f"form{index}_center", c)]
            loadings, center = f"form{index}_loadings", f"form{index}_center"
            X = (X - c) @ L
            X_test = (X_test - c) @ L
        features.append((X, X_test))
        out.append(array(f"form{index}_training_inputs", X))
        form_rows.append(
            f'    {{"{form["name"]}", {form["derivative_order"]}, {form["baseline_removal"]}, '
            f'{form["standardisation"]}, {form["unit_length"]}, '
            f'{1 if form["projection_input_count"] else 0}, {form["window_start"]}, '
            f'{form["window_end"]}, {form["projection_input_count"]}, {X.shape[1]}, '
            f'form{index}_training_inputs, {loadings}, {center}}},')
    out += ["struct form {", "    const char *name;",
            "    std::uint32_t derivative_order;  // 0: no derivative",
            "    std::uint32_t baseline_removal, standardisation, unit_length, projection;",
            "    std::uint32_t window_start, window_end, projection_input_count, feature_count;",
            "    const double *training_inputs;", "    const double *projection_loadings;",
            "    const double *projection_center;", "};",
            f"inline constexpr form forms[{len(FORMS)}] = {{", *form_rows, "};", ""]

    model_rows = []
    count = 0
    for index, (X, X_test) in enumerate(features):
        ard_scales = {}
        for name, make, ard in FAMILIES:
            # Both bases for every family: alternate, shifted by the form.
            basis = "none" if (count + index) % 2 == 0 else "constant"
            targets = []
            for target in ("protein", "moisture"):
                if name == "ardrationalquadratic":
                    scales = ard_scales[target]
                else:
                    scales = None
                t = train(name, make, ard, X, truth[target], X_test, scales,
                          (FORMS[index]["name"], name, target))
                if name == "ardsquaredexponential":
                    ard_scales[target] = np.array(t["theta"][:-1])
                prefix = f"m{count}_{target}"
                beta0 = t["mean"] / t["std"] if basis == "constant" else 0.0
                intercept = 0.0 if basis == "constant" else t["mean"]
                out += [array(f"{prefix}_alpha", t["alpha"]),
                        array(f"{prefix}_theta", t["theta"]),
                        array(f"{prefix}_expected", t["predicted"])]
                targets.append(
                    f'{{"{target}", {prefix}_alpha, {prefix}_theta, {len(t["theta"])}, '
                    f'{beta0.hex()}, {t["std"].hex()}, {intercept.hex()}, {prefix}_expected}}')
            model_rows.append(f'    {{"{name}", "{basis}", {index}, {{{", ".join(targets)}}}}},')
            count += 1
    out += ["struct target {", "    const char *name;", "    const double *alpha;",
            "    const double *kernel_parameters;", "    std::uint32_t parameter_count;",
            "    double beta0;      // basis \"constant\"",
            "    double slope;      // raw prediction -> percentage",
            "    double intercept;", "    const double *expected;  // predict() per test spectrum",
            "};", "struct model {", "    const char *kernel;", "    const char *basis;",
            "    int form;", "    target targets[2];", "};",
            f"inline constexpr model models[{len(model_rows)}] = {{", *model_rows, "};", "",
            "}  // namespace gpr_refs", ""]
    if ARGS.search:
        print("HYPERPARAMETERS = {")
        for key, values in _searched.items():
            print(f"    {key!r}:".replace("'", '"'))
            print("\n".join(textwrap.wrap(", ".join(repr(v) for v in values), 99,
                                           initial_indent="        [",
                                           subsequent_indent="         ")) + "],")
        print("}")
        return
    # Tolerance of --check: the fits invert 50 x 50 kernel matrices, which
    # turns last-bit differences of exp between processors into up to 3e-7
    # relative in single alpha_ entries (1e-11 in the predictions; the kernel
    # values reproduce exactly); 1e-5 leaves a factor of 30.
    emit("tests/data/gpr_models.inc", "\n".join(out), Tolerance(rel=1e-5))


if __name__ == "__main__":
    main()
