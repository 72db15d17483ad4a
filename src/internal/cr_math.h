// Correctly rounded exp, log and pow, built from IEEE-754 basic operations
// (+ - * / on doubles) and integer arithmetic only, so that every processor,
// compiler and platform gives the same bits: each function returns the double
// nearest to the exact mathematical value (ties to even).
//
// Method. A fast path evaluates the function in double-double arithmetic
// (exact products by Veltkamp splitting and Dekker's product, no fused
// multiply-add) after a table-driven argument reduction, and bounds its
// error. If the rounding of every value within that bound is the same, the
// rounded value is the result (Ziv's rounding test); otherwise, and for
// results near overflow or below the normal range, a slow path in detail::
// recomputes the value in fixed point with 256 fraction bits (integer limbs,
// no heap) and rounds it, detecting the exact cases of pow (results that are
// doubles or midpoints between two doubles) by integer arithmetic.
//
// exp: |r| <= ln2/512 after x = (256 m + j) ln2/256 + r, exp(r) by its Taylor
//      polynomial of degree 5 in double (relative error < 2^-61.4, tested
//      against 2^-61), else of degree 6 in double-double (< 2^-71, tested
//      against 2^-69), times 2^(j/256) from a table.
// log: x = 2^e m, z = m c - 1 exact with c ~ 1/m of 20 bits from a table of 256
//      (|z| <= 2^-8), log(x) = e ln2 - log(c) + log1p(z), log1p by its Taylor
//      polynomial of degree 9 with the terms to z^2 in double-double
//      (relative error < 2^-69.4, tested against 2^-68), else to z^3
//      (< 2^-74, tested against 2^-72).
// pow: exp(y log|x|) with log|x| as above carried as a double-double; the
//      error of log is multiplied by |y log|x||.
//
// Everything here is pure and thread-safe; the tables are constants.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvane::crmath {
namespace detail {

#include "cr_math_tables.inc"

inline double from_bits(std::uint64_t b) noexcept {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
inline std::uint64_t to_bits(double d) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
inline double abs(double d) noexcept { return from_bits(to_bits(d) & 0x7fffffffffffffffu); }

// A double-double: hi + lo.
struct dd {
    double hi, lo;
};

// a + b exactly as hi + lo, when a == 0 or |a| >= |b|.
inline dd fast_two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double t = s - a;
    return {s, b - t};
}
// a + b exactly as hi + lo, any a and b.
inline dd two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
// a = hi + lo with hi of 26 and lo of at most 26 significant bits.
inline void split(double a, double &hi, double &lo) noexcept {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}
// a * b exactly as hi + lo (no overflow or underflow in the operands' range).
inline dd two_prod(double a, double b) noexcept {
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

// exp(xh + xl) ~ 2^m (hi + lo) for |xh| < 746, |xl| <= ulp(xh) (relative
// error < 2^-71 with |r| <= ln2/512 and the polynomial of degree 6, hi + lo
// within [0.99, 2.01]).
inline void exp_core(double xh, double xl, int &m, dd &result) noexcept {
    const double shifted = xh * exp_inv_step + 0x1.8p52;
    const double kd = shifted - 0x1.8p52;
    const auto k = static_cast<std::int32_t>(to_bits(shifted) & 0xffffffffu);
    const int j = k & 255;
    m = k >> 8;
    const double r0 = xh - kd * exp_c1;  // exact
    const dd r1 = two_sum(r0, -(kd * exp_c2));
    const dd r = two_sum(r1.hi, r1.lo + xl);
    const double rh = r.hi, rl = r.lo;
    // exp(r) - 1 = r + r^2/2 + q
    const dd s = two_prod(rh, rh);
    const double q = (s.hi * rh) *
                     (0x1.5555555555555p-3 +
                      rh * (0x1.5555555555555p-5 + rh * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10)));
    const dd e = fast_two_sum(rh, 0.5 * s.hi);
    const double el = e.lo + (rl + (0.5 * s.lo + (rh * rl + q)));
    // 2^(j/128) (1 + e)
    const double th = exp_table[j][0], tl = exp_table[j][1];
    const dd p = two_prod(th, e.hi);
    const dd a = fast_two_sum(th, p.hi);
    const double lo = a.lo + (p.lo + (th * el + (tl + tl * e.hi)));
    result = fast_two_sum(a.hi, lo);
}

// log(2^extra_e x) ~ hi + lo for the bits of a positive normal x (relative
// error < 2^-74).
inline dd log_core(std::uint64_t bits, int extra_e) noexcept {
    const int i = static_cast<int>((bits >> 44) & 255u);
    const int e = static_cast<int>(bits >> 52) - 1023 + extra_e + (i >= 106 ? 1 : 0);
    const double m = from_bits((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    const double c = log_table[i][0];
    // z = m c - 1 exactly: mh c and ml c are exact (26 + 20 and 26 + 20 bits),
    // mh c - 1 is exact since mh c is within [1/2, 2].
    double mh, ml;
    split(m, mh, ml);
    const dd z = two_sum(mh * c - 1.0, ml * c);
    const double zh = z.hi, zl = z.lo;
    // z^2 = s.hi + s2l, z^3 = c3.hi + c3l
    const dd s = two_prod(zh, zh);
    const double s2l = s.lo + (2.0 * zh) * zl;
    const dd c3 = two_prod(zh, s.hi);
    const double c3l = c3.lo + (zh * s2l + zl * s.hi);
    // z^3 / 3
    const dd t3 = two_prod(c3.hi, 0x1.5555555555555p-2);
    const double t3l = t3.lo + (c3.hi * 0x1.5555555555555p-56 + c3l * 0x1.5555555555555p-2);
    // z^4 (-1/4 + z/5 - z^2/6 + z^3/7 - z^4/8 + z^5/9)
    const double tail =
        (s.hi * s.hi) *
        (-0.25 + zh * (0x1.999999999999ap-3 +
                       zh * (-0x1.5555555555555p-3 +
                             zh * (0x1.2492492492492p-3 + zh * (-0.125 + zh * 0x1.c71c71c71c71cp-4)))));
    const dd h1 = fast_two_sum(zh, -0.5 * s.hi);
    const dd h2 = fast_two_sum(h1.hi, t3.hi);
    const double plo = (((h2.lo + h1.lo) + zl) + (t3l - 0.5 * s2l)) + tail;
    // + e ln2 - log(c)
    const double ed = static_cast<double>(e);
    const dd a = fast_two_sum(ed * log_ln2_hi, log_table[i][1]);
    const dd b = two_sum(a.hi, h2.hi);
    const double lo = b.lo + (((log_table[i][2] + ed * log_ln2_lo) + a.lo) + plo);
    return fast_two_sum(b.hi, lo);
}

// The fast paths: plain double evaluation, error bounds for the rounding test.

// exp(xh + xl) ~ 2^m (hi + lo) with hi = hi + lo rounded, |xh| < 707,
// |xl| <= 2^-40 (relative error below 2^-61.4: the roundings of p and of
// th p, each <= 2^-62.5 th, the truncation 2^-66.7, the polynomial 2^-71).
template <bool with_low>
[[gnu::always_inline]] inline void exp_fast(double xh, double xl, int &m, double &hi,
                                            double &lo) noexcept {
    const double shifted = xh * exp_inv_step + 0x1.8p52;
    const double kd = shifted - 0x1.8p52;
    const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(to_bits(shifted)));
    const int j = k & 255;
    m = k >> 8;
    const double r0 = xh - kd * exp_c1;  // exact
    const double t = kd * exp_c2;
    double rh = r0 - t;
    double rl = (r0 - rh) - t;
    if constexpr (with_low) {
        const dd r = two_sum(rh, rl + xl);
        rh = r.hi;
        rl = r.lo;
    }
    // exp(r) - 1 = r + r^2 (1/2 + r/6 + r^2/24 + r^3/120), |r| <= 2^-9.5, and
    // 2^(j/256) (1 + tl/th + exp(r) - 1)
    const double r2 = rh * rh;
    const double a = 0.5 + rh * 0x1.5555555555555p-3;
    const double b = 0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7;
    const double p = rh + ((rl + exp_table[j][2]) + r2 * (a + r2 * b));
    const double th = exp_table[j][0];
    const double q = th * p;
    hi = th + q;
    lo = (th - hi) + q;
}

// log(2^extra_e x) ~ hi + lo for the bits of a positive normal x: as
// log_core with log1p's terms from z^3 on in double (relative error below
// 2^-69.4).
[[gnu::always_inline]] inline dd log_fast(std::uint64_t bits, int extra_e) noexcept {
    const int i = static_cast<int>((bits >> 44) & 255u);
    const int e = static_cast<int>(bits >> 52) - 1023 + extra_e + (i >= 106 ? 1 : 0);
    const double m = from_bits((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    const double c = log_table[i][0];
    double mh, ml;
    split(m, mh, ml);
    const dd z = two_sum(mh * c - 1.0, ml * c);
    const double zh = z.hi, zl = z.lo;
    const dd s = two_prod(zh, zh);
    // z^3 (1/3 - z/4 + z^2/5 - z^3/6 + z^4/7 - z^5/8 + z^6/9)
    const double z2 = s.hi;
    const double z4 = z2 * z2;
    const double p01 = 0x1.5555555555555p-2 - zh * 0.25;
    const double p23 = 0x1.999999999999ap-3 - zh * 0x1.5555555555555p-3;
    const double p45 = 0x1.2492492492492p-3 - zh * 0.125;
    const double tail = (zh * z2) * ((p01 + z2 * p23) + z4 * (p45 + z2 * 0x1.c71c71c71c71cp-4));
    const dd h = fast_two_sum(zh, -0.5 * s.hi);
    const double plo = h.lo + (((zl - 0.5 * s.lo) - zh * zl) + tail);
    const double ed = static_cast<double>(e);
    const dd a = fast_two_sum(ed * log_ln2_hi, log_table[i][1]);
    const dd b = two_sum(a.hi, h.hi);
    const double lo = b.lo + (((log_table[i][2] + ed * log_ln2_lo) + a.lo) + plo);
    return fast_two_sum(b.hi, lo);
}

// The rare paths, out of line.
double exp_accurate(double x) noexcept;
double log_accurate(double x) noexcept;
double pow_accurate(double ax, double y, double sign) noexcept;
double exp_rare(double x) noexcept;
double exp_slow(double x) noexcept;
double log_rare(double x) noexcept;
double log_slow(double x, double lh, double ll) noexcept;
double pow_rare(double x, double y) noexcept;
double pow_range(double ax, double y, double sign, double lh, double ll) noexcept;
double pow_slow(double ax, double y, double sign, double lh, double ll) noexcept;

// |x|^y times sign for a positive normal x given by its bits (or 2^extra_e
// times it), finite nonzero y.
[[gnu::always_inline]] inline double pow_positive(std::uint64_t bits, int extra_e, double y,
                                                  double sign) noexcept {
    const dd l = log_fast(bits, extra_e);
    const double th0 = y * l.hi;
    const double ax = extra_e == 0 ? from_bits(bits) : from_bits(bits) * 0x1p-54;
    if (!(abs(th0) < 707.0)) return pow_range(ax, y, sign, l.hi, l.lo);
    dd t = two_prod(y, l.hi);
    t.lo = t.lo + y * l.lo;
    int m;
    double hi, lo;
    exp_fast<true>(t.hi, t.lo, m, hi, lo);
    const double err = hi * (0x1p-61 + abs(t.hi) * 0x1p-68);
    // When every value within err of hi + lo rounds alike, it rounds to hi.
    if (hi + (lo + err) == hi + (lo - err))
        return (sign * hi) * from_bits(static_cast<std::uint64_t>(m + 1023) << 52);
    return pow_accurate(ax, y, sign);
}

}  // namespace detail

// e^x, correctly rounded.
inline double exp(double x) noexcept {
    const double ax = detail::abs(x);
    if (!(ax < 707.0)) return detail::exp_rare(x);
    if (ax < 0x1p-54) return 1.0 + x;
    int m;
    double hi, lo;
    detail::exp_fast<false>(x, 0.0, m, hi, lo);
    const double err = hi * 0x1p-61;
    // When every value within err of hi + lo rounds alike, it rounds to hi.
    if (hi + (lo + err) == hi + (lo - err))
        return hi * detail::from_bits(static_cast<std::uint64_t>(m + 1023) << 52);
    return detail::exp_accurate(x);
}

// Natural logarithm, correctly rounded.
inline double log(double x) noexcept {
    const std::uint64_t bits = detail::to_bits(x);
    // Positive normal finite x only; zeros, negatives, subnormals, inf, NaN apart.
    if (bits - 0x0010000000000000u >= 0x7fe0000000000000u) return detail::log_rare(x);
    const detail::dd l = detail::log_fast(bits, 0);
    const double err = detail::abs(l.hi) * 0x1p-68;
    const double up = l.hi + (l.lo + err);
    const double down = l.hi + (l.lo - err);
    if (up == down) return up;
    return detail::log_accurate(x);
}

// x^y, correctly rounded, with the special cases of C's pow.
inline double pow(double x, double y) noexcept {
    const std::uint64_t bx = detail::to_bits(x);
    const std::uint64_t ay = detail::to_bits(y) & 0x7fffffffffffffffu;
    if (bx - 0x0010000000000000u >= 0x7fe0000000000000u || ay - 1u >= 0x7fefffffffffffffu ||
        bx == 0x3ff0000000000000u)
        return detail::pow_rare(x, y);
    return detail::pow_positive(bx, 0, y, 1.0);
}

#if defined(__GNUC__)
// Two doubles side by side (SSE2 on x86-64); every operation acts on each
// lane as on a scalar double, so a lane gets exactly the bits of the scalar
// function.
typedef double lanes2 __attribute__((vector_size(16)));
typedef std::int64_t int_lanes2 __attribute__((vector_size(16)));

// e^x in each lane, bit for bit the scalar exp: the fast path in both lanes
// at once, a lane outside its range or failing the rounding test by the
// scalar paths.
inline lanes2 exp(lanes2 x) noexcept {
    int_lanes2 xb;
    std::memcpy(&xb, &x, sizeof xb);
    const int_lanes2 ab = xb & 0x7fffffffffffffff;
    // 707 and 2^-54 as bits: |x| in [2^-54, 707) for the fast path
    const int_lanes2 in = (ab < 0x4086180000000000) & (ab >= 0x3c90000000000000);
    if (!(in[0] & in[1])) return lanes2{exp(x[0]), exp(x[1])};
    const lanes2 shifted = x * detail::exp_inv_step + 0x1.8p52;
    const lanes2 kd = shifted - 0x1.8p52;
    int_lanes2 kb;
    std::memcpy(&kb, &shifted, sizeof kb);
    const int_lanes2 k = (kb << 32) >> 32;  // the low 32 bits, sign-extended
    const int_lanes2 j = k & 255;
    const int_lanes2 m = k >> 8;
    const lanes2 r0 = x - kd * detail::exp_c1;
    const lanes2 t = kd * detail::exp_c2;
    const lanes2 rh = r0 - t;
    const lanes2 rl = (r0 - rh) - t;
    const lanes2 r2 = rh * rh;
    const lanes2 a = 0.5 + rh * 0x1.5555555555555p-3;
    const lanes2 b = 0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7;
    const lanes2 tlr = {detail::exp_table[j[0]][2], detail::exp_table[j[1]][2]};
    const lanes2 p = rh + ((rl + tlr) + r2 * (a + r2 * b));
    const lanes2 th = {detail::exp_table[j[0]][0], detail::exp_table[j[1]][0]};
    const lanes2 q = th * p;
    const lanes2 hi = th + q;
    const lanes2 lo = (th - hi) + q;
    const lanes2 err = hi * 0x1p-61;
    const int_lanes2 pass = (hi + (lo + err)) == (hi + (lo - err));
    const int_lanes2 scale_bits = (m + 1023) << 52;
    lanes2 scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    lanes2 result = hi * scale;
    if (!(pass[0] & pass[1])) {
        if (!pass[0]) result[0] = detail::exp_accurate(x[0]);
        if (!pass[1]) result[1] = detail::exp_accurate(x[1]);
    }
    return result;
}
#endif

}  // namespace orvane::crmath
