// Checks the library's exp, log and pow (src/internal/cr_math.h) against
// MPFR's correctly rounded results, bit for bit: special values, exact and
// midpoint cases of pow, then random arguments over the ranges the library
// uses and wide ones.
//   orvane_mathcheck [COUNT [SEED]]   COUNT random arguments in all (default 100000)
// Prints one line per range and every mismatch (up to 20); exits 1 on any.
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "internal/cr_math.h"

namespace {

namespace cr = orvane::crmath;

// Gives the exact bit pattern, so that comparisons tell -0.0 from 0.0 and neighbouring doubles
// from each other.
std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
double of_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// MPFR at double precision with the double's exponent range and subnormals.
struct reference {
    mpfr_t x, y, r;
    reference() {
        // MPFR takes significands in [0.5, 1), so its exponents are one higher than those of the
        // usual form: the smallest subnormal 2^-1074 is 0.5 * 2^-1073, and finite doubles stay
        // below 2^1024. These limits are MPFR settings and not part of the variables, so they hold
        // for all later operations.
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        // The argument list is variadic and ends at a null pointer, which needs the cast to be
        // passed with a pointer's type. A precision of 53 bits is that of a normal double.
        mpfr_inits2(53, x, y, r, static_cast<mpfr_ptr>(nullptr));
    }
    ~reference() { mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr)); }
    // Takes the ternary value of the operation before it, which tells on which side of the exact
    // result r lies. mpfr_subnormalize needs it because a subnormal has fewer than 53 bits:
    // rounding the already rounded r again without that knowledge could settle a tie the wrong
    // way. The conversion to double is then exact.
    double finish(int inex) {
        inex = mpfr_subnormalize(r, inex, MPFR_RNDN);
        (void)inex;
        return mpfr_get_d(r, MPFR_RNDN);
    }
    // Loading the argument is exact, since a double fits in 53 bits and in the exponent range set
    // above, so the only rounding is that of the function itself. The members are overwritten by
    // each call.
    double exp(double a) {
        mpfr_set_d(x, a, MPFR_RNDN);
        return finish(mpfr_exp(r, x, MPFR_RNDN));
    }
    double log(double a) {
        mpfr_set_d(x, a, MPFR_RNDN);
        return finish(mpfr_log(r, x, MPFR_RNDN));
    }
    double pow(double a, double b) {
        mpfr_set_d(x, a, MPFR_RNDN);
        mpfr_set_d(y, b, MPFR_RNDN);
        return finish(mpfr_pow(r, x, y, MPFR_RNDN));
    }
};

// Any NaN matches any other, whatever its sign or payload. All else has to agree in each bit, the
// sign of a zero included.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

struct tally {
    std::uint64_t total = 0, mismatches = 0;
};
tally overall;

// Adds the counts of a finished range to `overall`, from which main takes its last line and its
// exit status.
void report(const char *what, std::uint64_t n, std::uint64_t bad) {
    std::printf("%-58s %10" PRIu64 " arguments, %" PRIu64 " mismatches\n", what, n, bad);
    overall.total += n;
    overall.mismatches += bad;
}

// A NaN in b stands for "no second argument" and selects the shorter form. Values are printed in
// hexadecimal, which shows a double exactly.
void mismatch(const char *fn, double a, double b, double got, double want) {
    if (overall.mismatches > 20) return;
    if (std::isnan(b))
        std::printf("MISMATCH %s(%a) = %a, MPFR %a\n", fn, a, got, want);
    else
        std::printf("MISMATCH %s(%a, %a) = %a, MPFR %a\n", fn, a, b, got, want);
}

reference ref;

// Returns 0 or 1, so callers can add the results up as a count of mismatches. check_log and
// check_pow follow the same rule.
std::uint64_t check_exp(double a) {
    const double got = cr::exp(a), want = ref.exp(a);
    if (same(got, want)) return 0;
    mismatch("exp", a, std::nan(""), got, want);
    return 1;
}
std::uint64_t check_log(double a) {
    const double got = cr::log(a), want = ref.log(a);
    if (same(got, want)) return 0;
    mismatch("log", a, std::nan(""), got, want);
    return 1;
}
std::uint64_t check_pow(double a, double b) {
    const double got = cr::pow(a, b), want = ref.pow(a, b);
    if (same(got, want)) return 0;
    mismatch("pow", a, b, got, want);
    return 1;
}

// The one source of randomness for all ranges. main seeds it before the first draw, and since the
// ranges run in a fixed order, the same COUNT and SEED give the same arguments.
std::mt19937_64 rng;
double unit() { return static_cast<double>(rng() >> 11) * 0x1p-53; }  // [0, 1)
double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
// |x| with a uniformly random exponent in [e0, e1) and random mantissa.
double log_uniform(int e0, int e1) {
    // The exponent runs from e0 to e1 - 1, so results lie in [2^e0, 2^e1). e1 must be greater than
    // e0, or the remainder would divide by zero. Below 2^-1022 ldexp rounds to a subnormal.
    const int e = e0 + static_cast<int>(rng() % static_cast<std::uint64_t>(e1 - e0));
    return std::ldexp(1.0 + unit(), e);
}
double any_positive() {  // every positive finite double, subnormals included
    for (;;) {
        // The mask clears the sign bit. Random bits spread evenly over the exponents, so
        // magnitudes of all sizes appear; infinities, NaNs and zero are drawn again, which is
        // rarely needed.
        const double d = of_bits(rng() & 0x7fffffffffffffffu);
        if (std::isfinite(d) && d > 0.0) return d;
    }
}

// Calls the check n times and counts each call as one argument, so in the two-lane ranges a call
// stands for a pair and may add two mismatches.
void random_range(const char *what, std::uint64_t n, const std::function<std::uint64_t()> &one) {
    std::uint64_t bad = 0;
    for (std::uint64_t i = 0; i < n; ++i) bad += one();
    report(what, n, bad);
}

void special_values() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double min_normal = std::numeric_limits<double>::min();
    const double max = std::numeric_limits<double>::max();
    const std::vector<double> values = {0.0, -0.0, tiny, -tiny, min_normal, -min_normal,
        std::nextafter(min_normal, 0.0), 0x1p-1074 * 3, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0,
        0.25, 4.0, 10.0, 1e-300, 1e300, max, -max, inf, -inf, nan, -nan,
        std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 0x1p-53, -0x1p-53, 0x1p-54, -0x1p-54,
        0x1p-60, 0x1.0000000000001p-53, 709.782712893384, 709.7827128933841, 709.78271289338397,
        -708.3964185322641, -708.39641853226408, -745.1332191019411, -745.1332191019412,
        -745.13321910194110842, -744.44007192138122, 1023.0, 1024.0, -1074.0, -1075.0, 0.1, 7.0,
        53.0, 1e-20, 1e20, 9007199254740993.0, 9007199254740992.0, 4503599627370497.0,
        -9007199254740993.0};
    std::uint64_t n = 0, bad = 0;
    for (double a : values) {
        bad += check_exp(a) + check_log(a);
        n += 2;
        for (double b : values) {
            bad += check_pow(a, b);
            ++n;
        }
    }
    report("special values (exp, log; pow of every pair)", n, bad);

    // exp and log near their limits, step by step
    n = bad = 0;
    // exp overflows just above 709.78, gives subnormals below about -708.4 and rounds to zero just
    // below -745.13. Errors of one step in such a limit show only in the doubles right next to it.
    for (double start : {709.782712893384, -708.3964185322641, -745.1332191019411, -744.44007192138122,
                         -737.0, 0x1p-53, -0x1p-53, 0x1p-54, -0x1p-54, 1.0, 0x1p-1022}) {
        double a = start, b = start;
        for (int i = 0; i < 200; ++i) {
            // One value walks up and the other down from the same start. log takes the absolute
            // value, so the negative starts are useful to it too.
            bad += check_exp(a) + check_exp(b) + check_log(std::fabs(a)) + check_log(std::fabs(b));
            n += 4;
            a = std::nextafter(a, inf);
            b = std::nextafter(b, -inf);
        }
    }
    report("exp and log at 200 neighbours of each limit", n, bad);

    // exact cases of pow: powers of two, integer powers, roots; doubles and
    // midpoints of two doubles (ties), also below the normal range
    n = bad = 0;
    // The range goes beyond the exponents of a double on both sides, so the results include
    // overflow, subnormals and zero. pow(2, -1075) is an exact tie between 0 and the smallest
    // subnormal and has to round to the even one, 0.
    for (int e = -1100; e <= 1100; ++e) {
        for (double y : {1.0, -1.0, 0.5, -0.5, 2.0, 0.25, 3.0, 1.5, -2.0}) {
            // e / 2 covers the exponents from -550 to 550, and e % 1024, which keeps the sign of
            // e, those from -1023 to 1023, the lowest of them already subnormal.
            bad += check_pow(std::ldexp(1.0, e / 2), y) + check_pow(std::ldexp(1.0, e % 1024), y);
            n += 2;
        }
        bad += check_pow(2.0, e) + check_pow(0.5, e) + check_pow(4.0, e * 0.5) + check_pow(8.0, e / 3.0) +
               check_pow(0x1p-1074, e * 0x1p-10) + check_pow(2.0, e + 0.5);
        n += 6;
    }
    for (int i = 0; i < 20000; ++i) {
        const int bitsm = 1 + static_cast<int>(rng() % 27);
        // An odd m of 27 bits has a square of 53 or 54 bits. An odd number of 54 bits lies exactly
        // half-way between two doubles, so pow(x, 2) meets true ties, which no extra precision
        // alone can settle.
        const double m = static_cast<double>((rng() >> (64 - bitsm)) | 1u);  // odd, up to 27 bits
        const int e = static_cast<int>(rng() % 200) - 100;
        const double x = std::ldexp(m, e);
        bad += check_pow(x, 2.0) + check_pow(x * x, 0.5) + check_pow(x * x, 1.5) + check_pow(-x, 2.0) +
               check_pow(-x, 3.0) + check_pow(x * x * x, 1.0 / 3.0 * 3.0) + check_pow(x, 1.0) +
               check_pow(x, -1.0);
        n += 8;
        // The shift leaves between 1 and 13 bits, and setting the lowest one makes the number odd
        // and not zero.
        const double small = static_cast<double>((rng() >> (64 - 1 - rng() % 13)) | 1u);
        const int k = 2 + static_cast<int>(rng() % 40);
        // small stays below 2^13, so its fourth power fits in 52 bits and is exact; raised to 0.25
        // * k it is exactly small^k again. The factor 2^-540 brings squares near or below the
        // smallest subnormal, where ties fall at other bit positions than in the normal range.
        bad += check_pow(small, k) + check_pow(-small, k) + check_pow(std::ldexp(small, -540), k) +
               check_pow(small * small * small * small, 0.25 * k) + check_pow(std::ldexp(small, -1000), 2.0) +
               check_pow(std::ldexp(m, -1074 + static_cast<int>(rng() % 60)), 1.0);
        n += 6;
    }
    report("exact and midpoint cases of pow", n, bad);
}

}  // namespace

int main(int argc, char **argv) {
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    // A fixed default seed makes runs without arguments repeatable. It has to come before
    // special_values, which draws random numbers as well.
    rng.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261225);
    special_values();
    // Shares of `count`, in 1/40.
    const std::uint64_t s = count / 40 > 0 ? count / 40 : 1;
    // With the default count s is 2500, so this range takes 15000 arguments. A count below 40
    // still gives s = 1, and no range is empty.
    random_range("exp on [-30, 30]", 6 * s, [] { return check_exp(uniform(-30, 30)); });
    random_range("exp on [-745.2, 710]", 3 * s, [] { return check_exp(uniform(-745.2, 710)); });
    random_range("exp on [-5, 0] (kernel values)", 2 * s, [] { return check_exp(uniform(-5, 0)); });
    random_range("exp on +-[2^-60, 2] (log-uniform)", 2 * s, [] {
        const double a = log_uniform(-60, 1);
        return check_exp(rng() & 1 ? a : -a);
    });
    random_range("exp on [-745.2, -707] and [707, 709.8]", s, [] {
        return check_exp(rng() & 1 ? uniform(-745.2, -707) : uniform(707, 709.8));
    });
    random_range("log on [1, 61]", 5 * s, [] { return check_log(uniform(1, 61)); });
    random_range("log on every positive double (random bits)", 3 * s, [] { return check_log(any_positive()); });
    random_range("log on 1 +- [2^-53, 2^-5] (log-uniform)", 2 * s, [] {
        const double d = log_uniform(-53, -5);
        return check_log(rng() & 1 ? 1.0 + d : 1.0 - d);
    });
    random_range("log of subnormals", s, [] { return check_log(of_bits(rng() & 0x000fffffffffffffu)); });
    random_range("pow on [0, 100] x [-10, 10]", 4 * s, [] { return check_pow(uniform(0, 100), uniform(-10, 10)); });
    random_range("pow(1 + r2/(2 a l^2), -a): r2 [0, 200], a, l [0.05, 20]", 5 * s, [] {
        // The base is at least 1 and the exponent negative, so results are at most 1. The base
        // grows up to about 800001, at r2 near 200 with a and l both near 0.05.
        const double r2 = uniform(0, 200), a = uniform(0.05, 20), l = uniform(0.05, 20);
        return check_pow(1.0 + r2 / ((2.0 * a) * (l * l)), -a);
    });
    random_range("pow(1 + s/(2a), -a): s [0, 1000], a 2^[-8, 8]", 2 * s, [] {
        const double sd = uniform(0, 1000), a = log_uniform(-8, 8);
        return check_pow(1.0 + sd / (2.0 * a), -a);
    });
    random_range("pow, any positive x, y with |y log x| < 800", 2 * s, [] {
        const double x = any_positive();
        const double t = uniform(-800, 800);
        // Dividing t by log x makes the result about e^t for any x, so the results spread over the
        // whole range of doubles and go past both of its ends. The C library's log only places the
        // argument here, so its last bits do not matter.
        return check_pow(x, t / std::log(x));
    });
    random_range("pow, x 2^[-1074, 1024), y +-2^[-60, 60]", s, [] {
        const double x = log_uniform(-1074, 1023), y = log_uniform(-60, 60);
        return check_pow(x, rng() & 1 ? y : -y);
    });
    random_range("pow, x near 1, large y", s, [] {
        // With x this close to 1, y can grow to about 700 * 2^53, or 6.3e18. A tiny error in log x
        // is multiplied by that y and becomes visible in the result.
        const double x = 1.0 + (rng() & 1 ? 1 : -1) * log_uniform(-53, -20);
        return check_pow(x, uniform(-700, 700) / std::log(x));
    });
    random_range("pow, negative x, integer y in [-60, 60]", s, [] {
        // Draws 0 to 120 and shifts it to -60 to 60. A negative finite base has a real power only
        // for an integer y, and an odd y makes the result negative.
        return check_pow(-uniform(0, 30), static_cast<double>(static_cast<int>(rng() % 121) - 60));
    });
#if defined(__GNUC__)
    // The two-lane exp and pow give each lane the bits of MPFR too.
    random_range("two-lane exp (pairs), lanes from [-745.2, 710], [-30, 30]", 2 * s, [] {
        // In one of eight pairs the second lane takes any positive double, which often overflows,
        // while the first keeps its own argument. An unusual value in one lane must not disturb
        // the other.
        const double a = uniform(-745.2, 710), b = rng() & 7 ? uniform(-30, 30) : any_positive();
        const cr::lanes2 e = cr::exp(cr::lanes2{a, b});
        std::uint64_t bad = 0;
        if (!same(e[0], ref.exp(a))) { mismatch("exp lane 0", a, std::nan(""), e[0], ref.exp(a)); ++bad; }
        if (!same(e[1], ref.exp(b))) { mismatch("exp lane 1", b, std::nan(""), e[1], ref.exp(b)); ++bad; }
        return bad;
    });
    random_range("two-lane pow (pairs), RQ bases and x in [0, 100]", 2 * s, [] {
        const double r2 = uniform(0, 200), al = uniform(0.05, 20), l = uniform(0.05, 20);
        const double a = 1.0 + r2 / ((2.0 * al) * (l * l));
        const double b = rng() & 7 ? 1.0 + uniform(0, 200) / ((2.0 * al) * (l * l)) : uniform(0, 100);
        // Both lanes share one exponent. It is mostly the negative -al that goes with the bases
        // above, and about once in sixteen a free one.
        const double y = rng() & 15 ? -al : uniform(-10, 10);
        const cr::lanes2 p = cr::pow(cr::lanes2{a, b}, y);
        std::uint64_t bad = 0;
        if (!same(p[0], ref.pow(a, y))) { mismatch("pow lane 0", a, y, p[0], ref.pow(a, y)); ++bad; }
        if (!same(p[1], ref.pow(b, y))) { mismatch("pow lane 1", b, y, p[1], ref.pow(b, y)); ++bad; }
        return bad;
    });
#endif
    // The second and the slow paths alone, on arguments the fast paths would
    // mostly settle.
    namespace d = orvane::crmath::detail;
    random_range("second path of exp on [-707, 707]", s, [] {
        // Within these limits e^a is a normal double that neither overflows nor becomes subnormal.
        // The wider range, with both of its ends, is given to exp_slow below.
        const double a = uniform(-707, 707);
        if (same(d::exp_accurate(a), ref.exp(a))) return 0;
        mismatch("exp_accurate", a, std::nan(""), d::exp_accurate(a), ref.exp(a));
        return 1;
    });
    random_range("second path of log, any positive double", s, [] {
        const double a = any_positive();
        if (same(d::log_accurate(a), ref.log(a))) return 0;
        mismatch("log_accurate", a, std::nan(""), d::log_accurate(a), ref.log(a));
        return 1;
    });
    random_range("second path of pow on (0, 100] x [-30, 30]", s, [] {
        // unit() can return 0 but not 1, so subtracting from 100 turns the interval round and
        // keeps a above zero, where its logarithm is finite.
        const double a = 100.0 - uniform(0, 100), b = uniform(-30, 30);
        if (same(d::pow_accurate(a, b, 1.0), ref.pow(a, b))) return 0;
        mismatch("pow_accurate", a, b, d::pow_accurate(a, b, 1.0), ref.pow(a, b));
        return 1;
    });
    random_range("slow path of exp on [-745.2, 710]", s, [] {
        const double a = uniform(-745.2, 710);
        if (same(d::exp_slow(a), ref.exp(a))) return 0;
        mismatch("exp_slow", a, std::nan(""), d::exp_slow(a), ref.exp(a));
        return 1;
    });
    random_range("slow path of log, any positive double", s, [] {
        const double a = any_positive();
        // The C library's log supplies only the approximation handed to log_slow. The verdict
        // comes from MPFR, so the slow path has to round correctly starting from that estimate.
        const double approx = std::log(a);
        if (same(d::log_slow(a, approx, 0.0), ref.log(a))) return 0;
        mismatch("log_slow", a, std::nan(""), d::log_slow(a, approx, 0.0), ref.log(a));
        return 1;
    });
    random_range("slow path of pow on [0, 100] x [-30, 30]", s, [] {
        const double a = 100.0 - uniform(0, 100), b = uniform(-30, 30);
        const double got = d::pow_slow(a, b, 1.0, std::log(a), 0.0);
        if (same(got, ref.pow(a, b))) return 0;
        mismatch("pow_slow", a, b, got, ref.pow(a, b));
        return 1;
    });
    std::printf("in all: %" PRIu64 " arguments, %" PRIu64 " mismatches\n", overall.total, overall.mismatches);
    // The exit status depends on the mismatches of all ranges together, so a script can rely on it
    // without reading the output.
    return overall.mismatches == 0 ? 0 : 1;
}
