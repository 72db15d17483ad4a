// Correctly rounded exp, log and pow, built from IEEE-754 basic operations
// (+ - * / on doubles) and integer arithmetic only, so that every processor,
// compiler and platform gives the same bits: each function returns the double
// nearest to the exact mathematical value (ties to even).
//
// Method. After a table-driven argument reduction a fast path evaluates the
// function in double arithmetic, with the parts that need it in double-double
// (exact products by Veltkamp splitting and Dekker's product, no fused
// multiply-add), and bounds its error. If every value within that bound
// rounds alike, the rounded value is the result (Ziv's rounding test).
// Otherwise a second path in double-double, with a smaller bound, tries again
// (measured: 0.56 % of exp's arguments in [-30, 30], 0.005 % of log's in
// [1, 61], 0.7 % of the rational quadratic kernel's pow); and when that fails too, or
// for results near overflow or below the normal range, a slow path in
// detail:: recomputes the value in fixed point with 256 fraction bits
// (integer limbs, no heap) and rounds it, after finding the exact cases of pow
// (results that are doubles or midpoints between two doubles) by integer
// arithmetic.
//
// The fast paths are templates over the value type: exp(lanes2) and
// pow(lanes2, y) run them on two doubles in the lanes of a vector, with the
// scalar function's bits in each lane.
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

// A double-double hi + lo, of doubles or of vectors of doubles. The helpers
// below are always inlined: called with wide vectors from a function built
// for a wider instruction set, an out-of-line copy would take its vector
// arguments by another convention.
template <class V>
struct pair_of {
    V hi, lo;
};
using dd = pair_of<double>;

// a + b exactly as hi + lo, when a == 0 or |a| >= |b|.
template <class V>
[[gnu::always_inline]] inline pair_of<V> fast_two_sum(V a, V b) noexcept {
    const V s = a + b;
    const V t = s - a;
    return {s, b - t};
}
// a + b exactly as hi + lo, any a and b.
template <class V>
[[gnu::always_inline]] inline pair_of<V> two_sum(V a, V b) noexcept {
    const V s = a + b;
    const V bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
// a = hi + lo with hi of 26 and lo of at most 26 significant bits.
template <class V>
[[gnu::always_inline]] inline void split(V a, V &hi, V &lo) noexcept {
    const V c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}
// a * b exactly as hi + lo (no overflow or underflow in the operands' range).
template <class V>
[[gnu::always_inline]] inline pair_of<V> two_prod(V a, V b) noexcept {
    V ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const V p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

// The integer and bit operations the fast paths need, for a double and for
// two doubles in the lanes of a vector (the same operations lane by lane).
template <class V>
struct lane_ops;

template <>
struct lane_ops<double> {
    using I = std::int64_t;
    static I bits(double d) noexcept { return static_cast<I>(to_bits(d)); }
    static double of_bits(I b) noexcept { return from_bits(static_cast<std::uint64_t>(b)); }
    // the low 32 bits of b, sign-extended
    static I low32(I b) noexcept {
        return static_cast<I>(static_cast<std::uint64_t>(b) << 32) >> 32;
    }
    static I at_least(I v, I limit) noexcept { return v >= limit ? 1 : 0; }
    // an integer |v| < 2^51 as a double, exactly, by the bits of 2^52 + 2^51 + v
    static double to_double(I v) noexcept { return of_bits(v + 0x4338000000000000) - 0x1.8p52; }
    static double row(const double (*table)[3], I index, int column) noexcept {
        return table[index][column];
    }
};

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
    const double q =
        (s.hi * rh) *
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
        (-0.25 +
         zh * (0x1.999999999999ap-3 +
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
// |xl| <= 2^-25 |xh| (relative error below 2^-61.4 + 2^-78 |xh|: the roundings
// of p and of th p, each <= 2^-62.5 th, the truncation 2^-66.7, the
// polynomial 2^-71, the rounding of rl + xl).
template <class V, bool with_low>
[[gnu::always_inline]] inline void exp_fast(V xh, V xl, typename lane_ops<V>::I &m, V &hi,
                                            V &lo) noexcept {
    using L = lane_ops<V>;
    using I = typename L::I;
    const V shifted = xh * exp_inv_step + 0x1.8p52;
    const V kd = shifted - 0x1.8p52;
    const I k = L::low32(L::bits(shifted));
    const I j = k & 255;
    m = k >> 8;
    const V r0 = xh - kd * exp_c1;  // exact
    const V t = kd * exp_c2;
    V rh = r0 - t;
    V rl = (r0 - rh) - t;
    if constexpr (with_low) {
        const pair_of<V> r = two_sum(rh, rl + xl);
        rh = r.hi;
        rl = r.lo;
    }
    // exp(r) - 1 = r + r^2 (1/2 + r/6 + r^2/24 + r^3/120), |r| <= 2^-9.5, and
    // 2^(j/256) (1 + tl/th + exp(r) - 1)
    const V r2 = rh * rh;
    const V a = 0.5 + rh * 0x1.5555555555555p-3;
    const V b = 0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7;
    const V p = rh + ((rl + L::row(exp_table, j, 2)) + r2 * (a + r2 * b));
    const V th = L::row(exp_table, j, 0);
    const V q = th * p;
    hi = th + q;
    lo = (th - hi) + q;
}

// log(2^extra_e x) ~ hi + lo for the bits of a positive normal x: as
// log_core with log1p's terms from z^3 on in double (relative error below
// 2^-69.4).
// Without `normalised`, |lo| may exceed half an ulp of hi (pow needs only the sum).
template <class V, bool normalised = true>
[[gnu::always_inline]] inline pair_of<V> log_fast(typename lane_ops<V>::I bits,
                                                  int extra_e) noexcept {
    using L = lane_ops<V>;
    using I = typename L::I;
    const I i = (bits >> 44) & 255;
    const I e = (bits >> 52) - 1023 + extra_e + L::at_least(i, 106);
    const V m = L::of_bits((bits & 0x000fffffffffffff) | 0x3ff0000000000000);
    const V c = L::row(log_table, i, 0);
    V mh, ml;
    split(m, mh, ml);
    const pair_of<V> z = two_sum(mh * c - 1.0, ml * c);
    const V zh = z.hi, zl = z.lo;
    const pair_of<V> s = two_prod(zh, zh);
    // z^3 (1/3 - z/4 + z^2/5 - z^3/6 + z^4/7 - z^5/8 + z^6/9)
    const V z2 = s.hi;
    const V z4 = z2 * z2;
    const V p01 = 0x1.5555555555555p-2 - zh * 0.25;
    const V p23 = 0x1.999999999999ap-3 - zh * 0x1.5555555555555p-3;
    const V p45 = 0x1.2492492492492p-3 - zh * 0.125;
    const V tail = (zh * z2) * ((p01 + z2 * p23) + z4 * (p45 + z2 * 0x1.c71c71c71c71cp-4));
    const pair_of<V> h = fast_two_sum(zh, -0.5 * s.hi);
    const V plo = h.lo + (((zl - 0.5 * s.lo) - zh * zl) + tail);
    const V ed = L::to_double(e);
    const pair_of<V> a = fast_two_sum(ed * log_ln2_hi, L::row(log_table, i, 1));
    const pair_of<V> b = two_sum(a.hi, h.hi);
    const V lo = b.lo + (((L::row(log_table, i, 2) + ed * log_ln2_lo) + a.lo) + plo);
    if constexpr (normalised) {
        return fast_two_sum(b.hi, lo);
    } else {
        return {b.hi, lo};
    }
}

// y (l.hi + l.lo) as hi + lo within 2^-78 |y l| for exp_fast: with y = yh + yl
// and l.hi = h + r split in halves of 26 bits, hi = yh h and yl h are exact.
template <class V>
[[gnu::always_inline]] inline pair_of<V> times(double y, pair_of<V> l) noexcept {
    double yh, yl;
    split(y, yh, yl);
    V h, r;
    split(l.hi, h, r);
    return {yh * h, yl * h + y * (r + l.lo)};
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
    const dd l = log_fast<double, false>(static_cast<std::int64_t>(bits), extra_e);
    const double th0 = y * l.hi;
    const double ax = extra_e == 0 ? from_bits(bits) : from_bits(bits) * 0x1p-54;
    if (!(abs(th0) < 707.0)) return pow_range(ax, y, sign, l.hi, l.lo);
    const dd t = times(y, l);
    std::int64_t m;
    double hi, lo;
    exp_fast<double, true>(t.hi, t.lo, m, hi, lo);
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
    std::int64_t m;
    double hi, lo;
    detail::exp_fast<double, false>(x, 0.0, m, hi, lo);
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
    const detail::dd l = detail::log_fast<double>(static_cast<std::int64_t>(bits), 0);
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
// function: the fast paths are the same templates, and a lane that leaves
// them takes the scalar function.
typedef double lanes2 __attribute__((vector_size(16)));
typedef std::int64_t int_lanes2 __attribute__((vector_size(16)));
typedef std::uint64_t uint_lanes2 __attribute__((vector_size(16)));

namespace detail {
template <>
struct lane_ops<lanes2> {
    using I = int_lanes2;
    static I bits(lanes2 d) noexcept {
        I b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    }
    static lanes2 of_bits(I b) noexcept {
        lanes2 d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    static I low32(I b) noexcept {
        uint_lanes2 u;
        std::memcpy(&u, &b, sizeof u);
        u = u << 32;
        I r;
        std::memcpy(&r, &u, sizeof r);
        return r >> 32;
    }
    static I at_least(I v, std::int64_t limit) noexcept { return (v >= limit) & 1; }
    static lanes2 to_double(I v) noexcept { return of_bits(v + 0x4338000000000000) - 0x1.8p52; }
    static lanes2 row(const double (*table)[3], I index, int column) noexcept {
        return lanes2{table[index[0]][column], table[index[1]][column]};
    }
};
inline lanes2 abs(lanes2 d) noexcept {
    using L = lane_ops<lanes2>;
    return L::of_bits(L::bits(d) & 0x7fffffffffffffff);
}
}  // namespace detail

// e^x in each lane, bit for bit the scalar exp.
[[gnu::always_inline]] inline lanes2 exp(lanes2 x) noexcept {
    using L = detail::lane_ops<lanes2>;
    const int_lanes2 ab = L::bits(x) & 0x7fffffffffffffff;
    // |x| in [2^-54, 707) (as bits) for the fast path
    const int_lanes2 in = (ab < 0x4086180000000000) & (ab >= 0x3c90000000000000);
    if (!(in[0] & in[1])) return lanes2{exp(x[0]), exp(x[1])};
    int_lanes2 m;
    lanes2 hi, lo;
    detail::exp_fast<lanes2, false>(x, lanes2{}, m, hi, lo);
    const lanes2 err = hi * 0x1p-61;
    const int_lanes2 pass = (hi + (lo + err)) == (hi + (lo - err));
    lanes2 result = hi * L::of_bits((m + 1023) << 52);
    if (!(pass[0] & pass[1])) {
        if (!pass[0]) result[0] = detail::exp_accurate(x[0]);
        if (!pass[1]) result[1] = detail::exp_accurate(x[1]);
    }
    return result;
}

// x^y in each lane for one y, bit for bit the scalar pow.
[[gnu::always_inline]] inline lanes2 pow(lanes2 x, double y) noexcept {
    using L = detail::lane_ops<lanes2>;
    const int_lanes2 xb = L::bits(x);
    uint_lanes2 ux;
    std::memcpy(&ux, &xb, sizeof ux);
    // positive normal finite x other than 1, finite nonzero y: as the scalar pow
    const int_lanes2 fast = ((ux - 0x0010000000000000u) < 0x7fe0000000000000u) &
                            (xb != 0x3ff0000000000000);
    const std::uint64_t ay = detail::to_bits(y) & 0x7fffffffffffffffu;
    if (ay - 1u >= 0x7fefffffffffffffu || !(fast[0] & fast[1]))
        return lanes2{pow(x[0], y), pow(x[1], y)};
    const detail::pair_of<lanes2> l = detail::log_fast<lanes2, false>(xb, 0);
    const int_lanes2 in = (L::bits(detail::abs(y * l.hi)) < 0x4086180000000000);
    if (!(in[0] & in[1])) return lanes2{pow(x[0], y), pow(x[1], y)};
    const detail::pair_of<lanes2> t = detail::times(y, l);
    int_lanes2 m;
    lanes2 hi, lo;
    detail::exp_fast<lanes2, true>(t.hi, t.lo, m, hi, lo);
    const lanes2 err = hi * (0x1p-61 + detail::abs(t.hi) * 0x1p-68);
    const int_lanes2 pass = (hi + (lo + err)) == (hi + (lo - err));
    lanes2 result = hi * L::of_bits((m + 1023) << 52);
    if (!(pass[0] & pass[1])) {
        if (!pass[0]) result[0] = detail::pow_accurate(x[0], y, 1.0);
        if (!pass[1]) result[1] = detail::pow_accurate(x[1], y, 1.0);
    }
    return result;
}
#endif

}  // namespace orvane::crmath
