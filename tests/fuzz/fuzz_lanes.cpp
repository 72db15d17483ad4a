// The SIMD lane kernels against the scalar path, bit for bit: the first
// byte picks a kernel family, the rest decodes its arguments. Every path
// this processor runs (the internal path selection) must give the scalar
// path's bits, signed zeros included, and write nothing outside its
// outputs: every output array sits between guard values, and entries a
// kernel must leave alone (the columns outside a window) keep theirs.
// Inputs are heap blocks of exactly their size, so the sanitizer build
// reports any read past them.
//
// NaN payloads and signs are held exactly where the operations fix which
// NaN passes on (the element-wise section, the extremes, exp): there a
// lane must pass on the very NaN the scalar code does. Where two NaNs can
// meet in a sum or a product (the row sums of weights and kernel values,
// column sums, dot products), the compiler's order of the two operands
// picks which one survives, in the scalar code as much as in the lanes: a
// NaN there must be a NaN, of any sign and payload.
//
// Families: column sums (one vector and many), Mahalanobis distances of a
// batch, row distances (isotropic and ARD, one and many feature vectors),
// the covariances and kernel row sums of every lane form, the rational
// quadratic powers, exp and the kernel sums' square roots in lanes, whole
// kernel sums of every kernel (one and many feature vectors), smoothing
// side by side, and the element-wise section: vendral ratio, extremes,
// screening points, dot products of interleaved spectra, scan sums and
// product sums.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_input.h"
#include "fuzz_records.h"
#include "internal/cr_math.h"
#include "internal/gpr.h"
#include "internal/lanes.h"
#include "internal/spline.h"
#include "internal/toolkit.h"
#include "orvane.h"

namespace {

using orvane::lane_path;
using fuzz::buffer;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The paths to hold against the scalar one.
std::vector<lane_path> vector_paths() {
    std::vector<lane_path> paths;
    for (lane_path p : orvane::all_lane_paths) {
        if (p != lane_path::scalar && orvane::lane_path_available(p)) paths.push_back(p);
    }
    return paths;
}

// An output array of n doubles between guard values, every entry of it
// preset to the guard as well (so entries a call must not write can be
// checked against it).
class guarded {
public:
    static constexpr std::size_t margin = 8;
    static double guard() {
        const std::uint64_t bits = 0x7ff4dead0000beefULL;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    explicit guarded(std::size_t n) : n_(n), block_(n + 2 * margin) {
        for (double &v : block_) v = guard();
    }
    double *data() { return block_.data() + margin; }
    const double *data() const { return block_.data() + margin; }
    double &operator[](std::size_t i) { return data()[i]; }
    double operator[](std::size_t i) const { return data()[i]; }
    std::size_t size() const { return n_; }
    void check_guards(const char *what, lane_path p) const {
        for (std::size_t i = 0; i < margin; ++i) {
            FUZZ_CHECK(fuzz::same_bits(block_[i], guard()), "%s, %s: written %zu before the output",
                       what, orvane::lane_path_name(p), margin - i);
            FUZZ_CHECK(fuzz::same_bits(block_[margin + n_ + i], guard()),
                       "%s, %s: written %zu past the output (%zu values)", what,
                       orvane::lane_path_name(p), i, n_);
        }
    }

private:
    std::size_t n_;
    buffer<double> block_;
};

// count guarded outputs of n values each, and where each begins.
struct guarded_outputs {
    guarded_outputs(int count, std::size_t n) {
        out.reserve(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            out.emplace_back(n);
            at.push_back(out.back().data());
        }
    }
    std::vector<guarded> out;
    std::vector<double *> at;
};

// Which NaN a result may be (see the top of the file).
enum class nan_rule { exact, any };

bool matches(double got, double expected, nan_rule rule) {
    return rule == nan_rule::exact ? fuzz::same_bits(got, expected)
                                   : fuzz::same_value(got, expected);
}

void check_same(const guarded &got, const guarded &expected, const char *what, lane_path p,
                nan_rule rule) {
    got.check_guards(what, p);
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(matches(got[i], expected[i], rule),
                   "%s, %s: [%zu] is %a (%016llx), scalar %a (%016llx)", what,
                   orvane::lane_path_name(p), i, got[i],
                   static_cast<unsigned long long>(fuzz::bits_of(got[i])), expected[i],
                   static_cast<unsigned long long>(fuzz::bits_of(expected[i])));
    }
}

void check_same_value(double got, double expected, const char *what, lane_path p,
                      nan_rule rule) {
    FUZZ_CHECK(matches(got, expected, rule), "%s, %s: %a (%016llx), scalar %a (%016llx)", what,
               orvane::lane_path_name(p), got, static_cast<unsigned long long>(fuzz::bits_of(got)),
               expected, static_cast<unsigned long long>(fuzz::bits_of(expected)));
}

double with_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A value of any kind, or now and then one of several distinct NaNs (both
// signs, payloads, a signalling one): which NaN a lane passes on shows.
double element(fuzz::input &in) {
    if (in.chance(16)) {
        static const double nans[] = {nan, -nan, with_bits(0x7ff8000000000001u),
                                      with_bits(0xfff8000000000002u),
                                      with_bits(0x7ff0000000000003u)};
        return in.pick(nans);
    }
    return in.value();
}

void fill_elements(fuzz::input &in, double *x, std::size_t n) {
    in.fill(x, n);
    if (n > 0 && in.chance(3)) {
        const std::uint32_t replaced = in.in(1, 4);
        for (std::uint32_t k = 0; k < replaced; ++k) {
            x[in.in(0, static_cast<std::uint32_t>(n - 1))] = element(in);
        }
    }
}

// `count` vectors of n elements each, filled from the input in turn, with
// their addresses (each buffer's storage stays where it is).
struct filled_vectors {
    std::vector<buffer<double>> data;
    std::vector<const double *> at;
};

filled_vectors fill_vectors(fuzz::input &in, int count, std::size_t n) {
    filled_vectors v;
    for (int c = 0; c < count; ++c) {
        v.data.emplace_back(n);
        fill_elements(in, v.data.back().data(), n);
        v.at.push_back(v.data.back().data());
    }
    return v;
}

// A length scale: ordinary, at and just beyond the limits of the ARD
// quotients by reciprocals (of both signs), of any binary magnitude, or of
// any kind.
double scale(fuzz::input &in) {
    const double lo = orvane::ard_scale_min, hi = orvane::ard_scale_max;
    switch (in.byte() % 6) {
        case 0: {
            const double limits[] = {lo,
                                     hi,
                                     -lo,
                                     -hi,
                                     std::nextafter(lo, 0.0),
                                     std::nextafter(hi, inf),
                                     std::nextafter(lo, 1.0),
                                     std::nextafter(hi, 0.0),
                                     -std::nextafter(lo, 0.0),
                                     -std::nextafter(hi, inf),
                                     0.0,
                                     -0.0};
            return in.pick(limits);
        }
        case 1: return std::ldexp(in.positive(), in.in_signed(-440, 440));
        case 2: return element(in);
        default: return in.positive();
    }
}

// A parameter vector of count values: ordinary positive ones, or each
// value decoded as a scale.
void fill_theta(fuzz::input &in, buffer<double> &theta) {
    const bool ordinary = in.chance(3);
    for (double &t : theta) t = ordinary ? 0.5 + in.positive() / 4.0 : scale(in);
}

// n rows of d values near f: equal to f, f plus ordinary differences times
// a factor from near overflow down to below the subnormals, or any values.
void fill_rows(fuzz::input &in, double *X, std::uint32_t rows, std::uint32_t d, const double *f) {
    static const double factors[] = {1.0,       10.0,      0x1p-138, 0x1p-139, 1e-160,
                                     0x1p-1060, 1e20,      1e300,    0.0,      0x1p-537,
                                     0x1p511,   0x1p-1074, 2000.0};
    for (std::uint32_t i = 0; i < rows; ++i) {
        double *row = X + static_cast<std::size_t>(i) * d;
        const std::uint8_t mode = in.byte() % 4;
        if (mode == 3) {
            fill_elements(in, row, d);
            continue;
        }
        const double factor = mode == 0 ? 0.0 : in.pick(factors);
        for (std::uint32_t j = 0; j < d; ++j) {
            const double delta = static_cast<double>(static_cast<std::int8_t>(in.byte())) / 64.0;
            row[j] = f[j] + delta * factor;
        }
        if (mode == 2) row[in.in(0, d - 1)] = element(in);
    }
}

// An argument of exp: of any kind, at the edges of the fast path and of
// the range, at or near the reduction's steps (ln2/256 and ln2/32, and
// their midpoints), across the range, or small and negative (the kernels'
// exponents).
double exp_argument(fuzz::input &in) {
    switch (in.byte() % 7) {
        case 0: return element(in);
        case 1: {
            static const double edges[] = {0.0,
                                           -0.0,
                                           1e-300,
                                           -1e-300,
                                           0x1p-54,
                                           -0x1p-54,
                                           0x1.fffffffffffffp-55,
                                           707.0,
                                           -707.0,
                                           706.99999999,
                                           709.78,
                                           709.79,
                                           0x1.62e42fefa39efp+9,
                                           0x1.62e42fefa39fp+9,
                                           -0x1.74910d52d3051p+9,
                                           -0x1.74910d52d3052p+9,
                                           -0x1.6232bdd7abcd2p+9,
                                           -745.2,
                                           -745.1,
                                           -740.0,
                                           1.0,
                                           -1.0,
                                           0.5,
                                           nan,
                                           inf,
                                           -inf};
            return in.pick(edges);
        }
        case 2: {
            const double ln2 = 0.6931471805599453;
            const double step = in.chance(2) ? ln2 / 256 : ln2 / 32;
            const double k = static_cast<double>(static_cast<std::int16_t>(in.u16()));
            const double half = in.chance(2) ? 0.5 : 0.0;
            const double wiggle = static_cast<double>(static_cast<std::int8_t>(in.byte())) * 0x1p-44;
            return (k + half + wiggle) * step;
        }
        case 3: return (static_cast<double>(in.u32()) * 0x1p-32 - 0.5) * 3000.0;
        case 4: return -static_cast<double>(in.u16()) * 0x1p-16 * 30.0;
        case 5: return with_bits(in.u64());
        default: return static_cast<double>(static_cast<std::int16_t>(in.u16())) / 64.0;
    }
}

// A non-negative distance (r^2 or s), or NaN of either sign, as the row
// distances give them.
double distance(fuzz::input &in) {
    const double v = in.chance(3) ? -exp_argument(in) : element(in);
    return std::isnan(v) ? v : std::fabs(v);
}

// ---------------------------------------------------------------------------

void column_sums(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::int32_t m = static_cast<std::int32_t>(in.chance(4) ? in.in(1, 140) : in.in(1, 40));
    const std::int32_t first = in.in_signed(0, m - 1);
    const std::int32_t last = in.in_signed(first, m - 1);
    const int count = static_cast<int>(in.in(0, 10));  // 0: one vector alone
    const int vectors = count == 0 ? 1 : count;
    buffer<double> S(static_cast<std::size_t>(m) * m);
    fill_elements(in, S.data(), S.size());
    const filled_vectors d = fill_vectors(in, vectors, static_cast<std::size_t>(m));
    const std::vector<const double *> &dp = d.at;
    std::vector<guarded> expected;
    for (int c = 0; c < vectors; ++c) {
        expected.emplace_back(m);
        orvane::column_sums(lane_path::scalar, m, first, last, dp[c], S.data(),
                            expected.back().data());
        for (std::int32_t j = 0; j < m; ++j) {
            if (j >= first && j <= last) continue;
            FUZZ_CHECK(fuzz::same_bits(expected.back()[j], guarded::guard()),
                       "column sums: column %d outside the window %d..%d written", j, first, last);
        }
        expected.back().check_guards("column sums", lane_path::scalar);
    }
    for (lane_path p : paths) {
        guarded_outputs t(vectors, static_cast<std::size_t>(m));
        if (count == 0) {
            orvane::column_sums(p, m, first, last, dp[0], S.data(), t.at[0]);
        } else {
            orvane::column_sums_many(p, count, m, first, last, dp.data(), S.data(), t.at.data());
        }
        for (int c = 0; c < vectors; ++c) {
            check_same(t.out[c], expected[c], count == 0 ? "column sums" : "column sums of many", p,
                       nan_rule::any);
        }
    }
}

void mahalanobis(fuzz::input &in, const std::vector<lane_path> &) {
    const int count = static_cast<int>(in.in(1, 8));
    const std::int32_t m = static_cast<std::int32_t>(in.in(1, 48));
    buffer<double> mu(m), S(static_cast<std::size_t>(m) * m);
    fill_elements(in, mu.data(), mu.size());
    fill_elements(in, S.data(), S.size());
    const filled_vectors x = fill_vectors(in, count, static_cast<std::size_t>(m));
    const std::vector<const double *> &xp = x.at;
    guarded result(count), scratch(2 * static_cast<std::size_t>(m) * count);
    orvane::mahalanobis_distances(count, m, xp.data(), mu.data(), S.data(), result.data(),
                                  scratch.data());
    result.check_guards("mahalanobis distances", orvane::widest_lane_path());
    scratch.check_guards("mahalanobis distances' scratch", orvane::widest_lane_path());
    for (int c = 0; c < count; ++c) {
        const double alone = mahalanobis_distance(m, 0, m - 1, xp[c], mu.data(), S.data());
        FUZZ_CHECK(fuzz::same_value(result[c], alone),
                   "mahalanobis distance %d of %d: %a in the batch, %a alone", c, count, result[c],
                   alone);
    }
}

void row_distances(fuzz::input &in, const std::vector<lane_path> &paths) {
    const bool ard = in.chance(2);
    const std::uint32_t d = in.chance(4) ? in.in(1, 70) : in.in(1, 17);
    const std::uint32_t rows = orvane::row_distance_block * in.in(1, 4);
    const int count = static_cast<int>(in.in(0, 8));  // 0: one vector alone
    const int vectors = count == 0 ? 1 : count;
    buffer<double> theta(d);
    fill_theta(in, theta);
    const filled_vectors f = fill_vectors(in, vectors, d);
    const std::vector<const double *> &fp = f.at;
    buffer<double> X(static_cast<std::size_t>(rows) * d);
    fill_rows(in, X.data(), rows, d, fp[0]);
    std::vector<guarded> expected;
    for (int c = 0; c < vectors; ++c) {
        expected.emplace_back(rows);
        orvane::row_distances(lane_path::scalar, ard, d, theta.data(), X.data(), rows, fp[c],
                              expected.back().data());
        expected.back().check_guards("row distances", lane_path::scalar);
    }
    for (lane_path p : paths) {
        guarded_outputs out(vectors, rows);
        if (count == 0) {
            orvane::row_distances(p, ard, d, theta.data(), X.data(), rows, fp[0], out.at[0]);
        } else {
            orvane::row_distances_many(p, ard, d, theta.data(), X.data(), rows, count, fp.data(),
                                       out.at.data());
        }
        for (int c = 0; c < vectors; ++c) {
            check_same(out.out[c], expected[c], ard ? "ARD row distances" : "row distances", p,
                       nan_rule::any);
        }
    }
}

constexpr orvane::lane_covariance all_forms[] = {
    orvane::lane_covariance::squared_exp,     orvane::lane_covariance::exp,
    orvane::lane_covariance::matern32,        orvane::lane_covariance::matern52,
    orvane::lane_covariance::ard_squared_exp, orvane::lane_covariance::ard_exp,
    orvane::lane_covariance::ard_matern32,    orvane::lane_covariance::ard_matern52};

// The covariances of given distances, for a lane form (form < 8) or the
// rational quadratic ones (isotropic 8, ARD 9).
void covariances(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t which = in.in(0, 9);
    const bool rational = which >= 8;
    const bool ard = rational ? which == 9 : which >= 4;
    const std::uint32_t d = in.in(1, 12);
    const std::uint32_t count = orvane::row_distance_block * in.in(1, 4);
    buffer<double> theta((ard ? d : 1) + (rational ? 1 : 0) + 1);
    fill_theta(in, theta);
    buffer<double> r(count);
    for (double &v : r) v = distance(in);
    guarded expected(count);
    const auto run = [&](lane_path p, double *out) {
        if (rational) {
            orvane::pow_covariances(p, ard, theta.data(), d, count, r.data(), out);
        } else {
            orvane::covariances(p, all_forms[which], theta.data(), d, count, r.data(), out);
        }
    };
    run(lane_path::scalar, expected.data());
    expected.check_guards("covariances", lane_path::scalar);
    for (lane_path p : paths) {
        guarded out(count);
        run(p, out.data());
        check_same(out, expected, rational ? "rational quadratic covariances" : "covariances", p, nan_rule::any);
    }
}

// The kernel row sums of a block of rows (kernel_rows, pow_rows), from a
// starting sum.
void kernel_rows(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t which = in.in(0, 9);
    const bool rational = which >= 8;
    const bool ard = rational ? which == 9 : which >= 4;
    const std::uint32_t d = in.chance(4) ? in.in(1, 40) : in.in(1, 9);
    const std::uint32_t rows = orvane::row_distance_block * in.in(1, 5);
    buffer<double> theta((ard ? d : 1) + (rational ? 1 : 0) + 1);
    fill_theta(in, theta);
    buffer<double> f(d), X(static_cast<std::size_t>(rows) * d), alpha(rows);
    fill_elements(in, f.data(), d);
    fill_rows(in, X.data(), rows, d, f.data());
    fill_elements(in, alpha.data(), rows);
    const double start = in.chance(2) ? 0.0 : element(in);
    // As on a processor without fused multiply-add one time in four
    // (decoded last, so that the inputs before it keep their meaning, and
    // fused where they end before it).
    const bool fused = in.byte() % 4 != 1;
    buffer<double> room(d);
    const auto run = [&](lane_path p) {
        return rational ? orvane::pow_rows(p, ard, theta.data(), d, X.data(), rows, f.data(),
                                           alpha.data(), start)
                        : orvane::kernel_rows(p, all_forms[which], theta.data(), d, X.data(), rows,
                                              f.data(), alpha.data(), start, room.data(), fused);
    };
    const double expected = run(lane_path::scalar);
    for (lane_path p : paths) {
        check_same_value(run(p), expected, rational ? "pow rows" : "kernel rows", p, nan_rule::any);
    }
}

void exp_lanes(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t count = orvane::row_distance_block * in.in(1, 16);
    buffer<double> x(count);
    for (double &v : x) v = exp_argument(in);
    guarded expected(count);
    orvane::exp_lanes(lane_path::scalar, count, x.data(), expected.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        FUZZ_CHECK(fuzz::same_bits(expected[i], orvane::crmath::exp(x[i])),
                   "exp in lanes, scalar: exp(%a) is %a, not %a", x[i], expected[i],
                   orvane::crmath::exp(x[i]));
    }
    for (lane_path p : paths) {
        guarded out(count);
        orvane::exp_lanes(p, count, x.data(), out.data());
        check_same(out, expected, "exp in lanes", p, nan_rule::exact);
    }
    // The kernel sums' square roots of the same values and of their
    // squares (roots next to a double), from the approximations as they
    // are and without their last correction (candidates a unit off).
    buffer<double> v(2 * static_cast<std::size_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        v[i] = x[i];
        v[count + i] = x[i] * x[i];
    }
    guarded roots(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) roots[i] = __builtin_sqrt(v[i]);
    for (lane_path p : paths) {
        for (const bool coarse : {false, true}) {
            guarded out(v.size());
            orvane::square_roots(p, 2 * count, v.data(), out.data(), coarse);
            check_same(out, roots, coarse ? "coarse square roots" : "square roots", p,
                       nan_rule::exact);
        }
    }
}

// Whole kernel sums of every kernel over any number of rows, on each path;
// and the sums of up to eight feature vectors at once against each alone.
void kernel_sums(fuzz::input &in, const std::vector<lane_path> &paths) {
    const auto kernel = static_cast<orvane::gpr_kernel>(in.in(0, 9));
    const bool ard = kernel >= orvane::gpr_kernel::ard_squared_exp;
    const bool rational = kernel == orvane::gpr_kernel::rational_quadratic ||
                          kernel == orvane::gpr_kernel::ard_rational_quadratic;
    const std::uint32_t d = in.chance(4) ? in.in(1, 40) : in.in(1, 9);
    const std::uint32_t N = in.chance(4) ? in.in(0, 300) : in.in(0, 70);
    const int count = static_cast<int>(in.in(1, 8));
    buffer<double> theta((ard ? d : 1) + (rational ? 1 : 0) + 1);
    fill_theta(in, theta);
    std::vector<buffer<double>> f;
    std::vector<const double *> fp;
    for (int c = 0; c < count; ++c) {
        f.emplace_back(d);
        if (c > 0 && in.chance(2)) {
            for (std::uint32_t j = 0; j < d; ++j) f.back()[j] = f[0][j];
        } else {
            fill_elements(in, f.back().data(), d);
        }
        fp.push_back(f.back().data());
    }
    buffer<double> X(static_cast<std::size_t>(N) * d), alpha(N), scratch(d);
    fill_rows(in, X.data(), N, d, fp[0]);
    fill_elements(in, alpha.data(), N);
    std::vector<double> expected(count);
    for (int c = 0; c < count; ++c) {
        expected[c] = orvane::gpr_kernel_sum_on(lane_path::scalar, kernel, d, theta.data(),
                                                X.data(), N, fp[c], alpha.data(), scratch.data());
    }
    for (lane_path p : paths) {
        check_same_value(orvane::gpr_kernel_sum_on(p, kernel, d, theta.data(), X.data(), N, fp[0],
                                                   alpha.data(), scratch.data()),
                         expected[0], "kernel sum", p, nan_rule::any);
    }
    guarded sums(count);
    orvane::gpr_kernel_sums_many(kernel, d, theta.data(), X.data(), N, count, fp.data(),
                                 alpha.data(), scratch.data(), sums.data());
    sums.check_guards("kernel sums of many", orvane::widest_lane_path());
    for (int c = 0; c < count; ++c) {
        check_same_value(sums[c], expected[c], "kernel sums of many", orvane::widest_lane_path(), nan_rule::any);
    }
}

void smoothing(fuzz::input &in, const std::vector<lane_path> &paths) {
    std::int32_t n;
    switch (in.byte() % 8) {
        case 0: n = static_cast<std::int32_t>(in.in(240, 300)); break;  // 8 and 4 lanes
        case 1: n = static_cast<std::int32_t>(in.in(500, 530)); break;  // 4 and 2
        case 2: n = static_cast<std::int32_t>(in.in(1010, 1040)); break;  // 2 and 1
        default: n = static_cast<std::int32_t>(in.in(0, 40)); break;
    }
    buffer<double> x(n), xnew(n);
    in.axis(x.data(), x.size());
    switch (in.byte() % 4) {
        case 0: in.axis(xnew.data(), xnew.size()); break;
        case 1: fill_elements(in, xnew.data(), xnew.size()); break;
        default: {
            // The axis itself, moved a little, with a few points anywhere.
            const double shift = static_cast<double>(static_cast<std::int8_t>(in.byte())) / 16.0;
            for (std::int32_t i = 0; i < n; ++i) xnew[i] = x[i] + shift;
            if (n > 0) {
                for (std::uint32_t k = in.in(0, 3); k > 0; --k) {
                    xnew[in.in(0, static_cast<std::uint32_t>(n - 1))] = element(in);
                }
            }
        }
    }
    static const double lambdas[] = {0.2, 0.8, 0.95, 1.0, 0.0, 0.5, 1e-9};
    buffer<double> lambda(1);
    lambda[0] = in.chance(4) ? element(in) : in.pick(lambdas);
    buffer<double> store(orvane::smoothing_plan_doubles(n));
    buffer<std::int32_t> segments(n);
    const orvane::smoothing_plan plan = orvane::plan_smoothing(
        x.data(), xnew.data(), n, lambda.data(), store.data(), segments.data());
    const std::int32_t lanes = orvane::smoothing_lane_count(n);
    std::vector<buffer<double>> y0;
    for (std::int32_t l = 0; l < lanes; ++l) {
        y0.emplace_back(n);
        if (l > 0 && in.chance(2)) {
            for (std::int32_t i = 0; i < n; ++i) y0.back()[i] = y0[0][i];
        } else {
            fill_elements(in, y0.back().data(), y0.back().size());
        }
    }
    // interleaved: null for none.
    const auto run = [&](lane_path p, std::vector<guarded> &out, double *interleaved) {
        std::vector<double *> op;
        for (std::int32_t l = 0; l < lanes; ++l) {
            out.emplace_back(n);
            for (std::int32_t i = 0; i < n; ++i) out.back()[i] = y0[l][i];
            op.push_back(out.back().data());
        }
        guarded work(orvane::smoothing_lanes_doubles(n));
        orvane::apply_smoothing_lanes(p, plan, op.data(), work.data(), interleaved);
        work.check_guards("smoothing's work", p);
    };
    const std::size_t points = static_cast<std::size_t>(n) * lanes;
    std::vector<guarded> expected;
    guarded expected_interleaved(points);
    run(lane_path::scalar, expected, expected_interleaved.data());
    for (std::int32_t l = 0; l < lanes; ++l) {
        expected[l].check_guards("smoothing", lane_path::scalar);
        for (std::int32_t k = 0; k < n; ++k) {
            FUZZ_CHECK(fuzz::same_bits(expected_interleaved[static_cast<std::size_t>(k) * lanes + l],
                                       expected[l][k]),
                       "smoothing, scalar: interleaved point %d of lane %d differs", k, l);
        }
    }
    expected_interleaved.check_guards("smoothing interleaved", lane_path::scalar);
    for (lane_path p : paths) {
        std::vector<guarded> out;
        guarded interleaved(points);
        if (in.chance(2)) {
            run(p, out, interleaved.data());
            check_same(interleaved, expected_interleaved, "smoothing interleaved", p, nan_rule::any);
        } else {
            run(p, out, nullptr);  // without the interleaved copy
        }
        for (std::int32_t l = 0; l < lanes; ++l) check_same(out[l], expected[l], "smoothing", p, nan_rule::any);
    }
}

std::uint32_t element_count(fuzz::input &in) {
    return in.chance(4) ? in.in(0, 300) : in.in(0, 40);
}

void vendral_ratio(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t n = element_count(in);
    buffer<double> W(n), D(n), S(n);
    fill_elements(in, W.data(), n);
    fill_elements(in, D.data(), n);
    fill_elements(in, S.data(), n);
    // Pixels where the scan or the white level meets the dark one.
    if (n > 0) {
        for (std::uint32_t k = in.in(0, 3); k > 0; --k) {
            const std::uint32_t p = in.in(0, n - 1);
            (in.chance(2) ? S[p] : W[p]) = D[p];
        }
    }
    guarded expected(n);
    orvane::vendral_ratio_lanes(lane_path::scalar, n, W.data(), D.data(), S.data(),
                                expected.data());
    expected.check_guards("vendral ratio", lane_path::scalar);
    for (lane_path p : paths) {
        guarded v(n);
        orvane::vendral_ratio_lanes(p, n, W.data(), D.data(), S.data(), v.data());
        check_same(v, expected, "vendral ratio", p, nan_rule::exact);
    }
}

void extremes(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t size = 1 + element_count(in);
    buffer<double> x(size);
    const std::uint8_t kind = in.byte() % 4;
    fill_elements(in, x.data(), size);
    if (kind == 1) {
        // All of one sign, with zeros of both signs placed among them.
        const bool negative = in.chance(2);
        for (double &v : x) {
            if (!std::isnan(v)) v = negative ? -std::fabs(v) : std::fabs(v);
        }
        for (std::uint32_t k = in.in(1, 4); k > 0; --k) {
            x[in.in(0, size - 1)] = in.chance(2) ? 0.0 : -0.0;
        }
    }
    const std::int32_t first = static_cast<std::int32_t>(in.in(0, size - 1));
    const std::int32_t last = in.in_signed(first, static_cast<std::int32_t>(size - 1));
    const double hi = orvane::max_lanes(lane_path::scalar, first, last, x.data());
    guarded lo0(1), hi0(1);
    orvane::min_max_lanes(lane_path::scalar, first, last, x.data(), lo0.data(), hi0.data());
    check_same_value(hi0[0], hi, "max and min_max (largest)", lane_path::scalar, nan_rule::exact);
    for (lane_path p : paths) {
        check_same_value(orvane::max_lanes(p, first, last, x.data()), hi, "max", p, nan_rule::exact);
        guarded l(1), h(1);
        orvane::min_max_lanes(p, first, last, x.data(), l.data(), h.data());
        check_same(l, lo0, "min_max (smallest)", p, nan_rule::exact);
        check_same(h, hi0, "min_max (largest)", p, nan_rule::exact);
    }
}

void screening(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::int32_t count = static_cast<std::int32_t>(element_count(in));
    // x[2 j] for j < count: 2 count - 1 values are all that is read.
    buffer<double> x(count > 0 ? 2 * static_cast<std::size_t>(count) - 1 : 0);
    fill_elements(in, x.data(), x.size());
    if (in.chance(4)) {
        for (std::size_t j = 0; j < x.size(); j += 2) x[j] = x[0];  // a flat spectrum
    }
    guarded expected(count);
    orvane::screening_points(lane_path::scalar, count, x.data(), expected.data());
    expected.check_guards("screening points", lane_path::scalar);
    for (lane_path p : paths) {
        guarded out(count);
        orvane::screening_points(p, count, x.data(), out.data());
        check_same(out, expected, "screening points", p, nan_rule::exact);
    }
}

void dot_products(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::int32_t lanes = static_cast<std::int32_t>(in.in(1, 8));
    const std::uint32_t n = element_count(in);
    const std::uint32_t c = in.in(0, 10);
    std::vector<buffer<double>> a;
    std::vector<const double *> ap;
    for (std::uint32_t i = 0; i < c; ++i) {
        a.emplace_back(n);
        fill_elements(in, a.back().data(), n);
        ap.push_back(a.back().data());
    }
    buffer<double> V(static_cast<std::size_t>(n) * lanes);
    fill_elements(in, V.data(), V.size());
    const std::size_t size = static_cast<std::size_t>(c) * lanes;
    guarded expected(size);
    orvane::dot_products_lanes(lane_path::scalar, lanes, n, c, ap.data(), V.data(),
                               expected.data());
    expected.check_guards("dot products", lane_path::scalar);
    for (lane_path p : paths) {
        guarded dots(size);
        orvane::dot_products_lanes(p, lanes, n, c, ap.data(), V.data(), dots.data());
        check_same(dots, expected, "dot products", p, nan_rule::any);
    }
}

void scan_sums(fuzz::input &in, const std::vector<lane_path> &paths) {
    const std::uint32_t n = element_count(in);
    const std::uint32_t m = in.in(0, 12);
    buffer<double> scans(static_cast<std::size_t>(n) * m);
    fill_elements(in, scans.data(), scans.size());
    buffer<unsigned char> skip(m);
    const bool every = in.chance(3);
    for (unsigned char &s : skip) s = in.chance(3) ? in.byte() | 1 : 0;
    const unsigned char *sp = every ? nullptr : skip.data();
    guarded expected(n);
    orvane::scan_sums_lanes(lane_path::scalar, n, m, scans.data(), sp, expected.data());
    expected.check_guards("scan sums", lane_path::scalar);
    for (lane_path p : paths) {
        guarded out(n);
        orvane::scan_sums_lanes(p, n, m, scans.data(), sp, out.data());
        check_same(out, expected, "scan sums", p, nan_rule::any);
    }
}

void product_sums(fuzz::input &in, const std::vector<lane_path> &paths) {
    const int count = static_cast<int>(in.in(0, 20));
    const std::int32_t m = static_cast<std::int32_t>(element_count(in));
    std::vector<buffer<double>> d, t;
    std::vector<const double *> dp, tp;
    for (int c = 0; c < count; ++c) {
        d.emplace_back(m);
        t.emplace_back(m);
        fill_elements(in, d.back().data(), d.back().size());
        fill_elements(in, t.back().data(), t.back().size());
        dp.push_back(d.back().data());
        tp.push_back(t.back().data());
    }
    guarded expected(static_cast<std::size_t>(count));
    orvane::product_sums_lanes(lane_path::scalar, count, m, dp.data(), tp.data(),
                               expected.data());
    expected.check_guards("product sums", lane_path::scalar);
    for (lane_path p : paths) {
        guarded sums(static_cast<std::size_t>(count));
        orvane::product_sums_lanes(p, count, m, dp.data(), tp.data(), sums.data());
        check_same(sums, expected, "product sums", p, nan_rule::any);
    }
}

using family = void (*)(fuzz::input &, const std::vector<lane_path> &);
constexpr family families[] = {column_sums, mahalanobis,   row_distances, covariances,
                               kernel_rows, exp_lanes,     kernel_sums,   smoothing,
                               vendral_ratio, extremes,    screening,     dot_products,
                               scan_sums,   product_sums};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::vector<lane_path> paths = vector_paths();
    fuzz::input in(data, size);
    const std::uint8_t which = in.byte();
    families[which % (sizeof families / sizeof families[0])](in, paths);
    return 0;
}
