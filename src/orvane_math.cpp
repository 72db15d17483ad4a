// The rare paths of the correctly rounded exp, log and pow (cr_math.h): the
// special values, results near overflow or below the normal range, and the
// arguments whose fast value is too close to a rounding boundary.
//
// The slow path computes in fixed point: five 64-bit limbs in two's
// complement, the value being the 320-bit integer divided by 2^256. exp of
// such a number: t = k ln2 + r with 0 <= r < ln2, exp(r/256) by its Taylor
// series (terms down to 2^-256), squared eight times; relative error below
// 2^-236. log(x) refines the fast approximation y: with P = x exp(-y) - 1
// (|P| < 2^-60), log(x) = y + P - P^2/2 + P^3/3 - P^4/4, absolute error below
// 2^-236. pow: exp(y log x) with both in fixed point, after the exact cases
// (x^y a double or the midpoint of two) have been found by integer arithmetic.
// The result is rounded from the fixed-point value with its error bound; the
// bound is far below the distance to a rounding boundary of any double
// argument of exp and log found by exhaustive searches (about 2^-120
// relative), and what remains undecided is rounded from the best value.
#include <cstdint>

#include "internal/cr_math.h"

namespace orvane::crmath::detail {
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;
constexpr int limbs = 5;

struct big {
    u64 w[limbs];
};

constexpr double quiet_nan = __builtin_nan("");
constexpr double infinity = __builtin_inf();

big big_int(std::int64_t v) noexcept {
    big r{};
    r.w[4] = static_cast<u64>(v);
    return r;
}
bool negative(const big &a) noexcept { return static_cast<std::int64_t>(a.w[4]) < 0; }
bool is_zero(const big &a) noexcept {
    u64 o = 0;
    for (u64 w : a.w) o |= w;
    return o == 0;
}
big add(const big &a, const big &b) noexcept {
    big r;
    u64 carry = 0;
    for (int i = 0; i < limbs; ++i) {
        const u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    return r;
}
big negate(const big &a) noexcept {
    big r;
    u64 carry = 1;
    for (int i = 0; i < limbs; ++i) {
        const u128 s = static_cast<u128>(~a.w[i]) + carry;
        r.w[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    return r;
}
big sub(const big &a, const big &b) noexcept { return add(a, negate(b)); }
big magnitude(const big &a) noexcept { return negative(a) ? negate(a) : a; }

// a * b, truncated towards zero in magnitude.
big mul(const big &a, const big &b) noexcept {
    const bool neg = negative(a) != negative(b);
    const big x = magnitude(a), y = magnitude(b);
    u64 p[2 * limbs] = {};
    for (int i = 0; i < limbs; ++i) {
        u64 carry = 0;
        for (int j = 0; j < limbs; ++j) {
            const u128 t = static_cast<u128>(x.w[i]) * y.w[j] + p[i + j] + carry;
            p[i + j] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        p[i + limbs] = carry;
    }
    big r;
    for (int i = 0; i < limbs; ++i) r.w[i] = p[i + 4];
    return neg ? negate(r) : r;
}
// a * m for a >= 0 (the product must fit).
big mul_small(const big &a, u64 m) noexcept {
    big r;
    u64 carry = 0;
    for (int i = 0; i < limbs; ++i) {
        const u128 t = static_cast<u128>(a.w[i]) * m + carry;
        r.w[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    return r;
}
// a / d truncated towards zero, any sign of a.
big div_small(const big &a, u64 d) noexcept {
    const bool neg = negative(a);
    const big x = magnitude(a);
    big r;
    u128 rem = 0;
    for (int i = limbs - 1; i >= 0; --i) {
        const u128 cur = (rem << 64) | x.w[i];
        r.w[i] = static_cast<u64>(cur / d);
        rem = cur % d;
    }
    return neg ? negate(r) : r;
}
// a * 2^-n (n >= 0), towards minus infinity; `logical` reads a as unsigned.
big shr(const big &a, int n, bool logical = false) noexcept {
    const u64 fill = !logical && negative(a) ? ~u64{0} : 0;
    big r;
    const int q = n / 64, s = n % 64;
    for (int i = 0; i < limbs; ++i) {
        const int src = i + q;
        const u64 lo = src < limbs ? a.w[src] : fill;
        const u64 hi = src + 1 < limbs ? a.w[src + 1] : fill;
        r.w[i] = s == 0 ? lo : (lo >> s) | (hi << (64 - s));
    }
    return r;
}
// a * 2^n (n >= 0; the result must fit).
big shl(const big &a, int n) noexcept {
    big r;
    const int q = n / 64, s = n % 64;
    for (int i = 0; i < limbs; ++i) {
        const int src = i - q;
        const u64 lo = src >= 0 ? a.w[src] : 0;
        const u64 below = src - 1 >= 0 ? a.w[src - 1] : 0;
        r.w[i] = s == 0 ? lo : (lo << s) | (below >> (64 - s));
    }
    return r;
}
big scale(const big &a, int n) noexcept { return n >= 0 ? shl(a, n) : shr(a, -n); }

// A double as a fixed-point number (|d| < 2^62; bits below 2^-256 dropped).
big from_double(double d) noexcept {
    const u64 bits = to_bits(d);
    const int be = static_cast<int>((bits >> 52) & 0x7ff);
    if (be == 0 && (bits << 1) == 0) return big{};
    u64 mant = bits & 0x000fffffffffffffu;
    int e;
    if (be == 0) {
        e = -1074;
    } else {
        mant |= 0x0010000000000000u;
        e = be - 1075;
    }
    // value = mant 2^e; as a fixed-point number mant 2^(e + 256) units.
    big r{};
    r.w[0] = mant;
    const int n = e + 256;
    r = n < -64 ? big{} : scale(r, n);
    return (bits >> 63) != 0 ? negate(r) : r;
}
// An approximation of a fixed-point number as a double.
double approx(const big &a) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(a.w[4])) +
           static_cast<double>(a.w[3]) * 0x1p-64;
}
int top_bit(const big &a) noexcept {
    for (int i = limbs - 1; i >= 0; --i)
        if (a.w[i] != 0) return 64 * i + 63 - __builtin_clzll(a.w[i]);
    return -1;
}

const big ln2_fixed = {{big_ln2[0], big_ln2[1], big_ln2[2], big_ln2[3], big_ln2[4]}};

// exp(t) = f 2^k with 1 <= f < 2, |t| < 800.
void exp_fixed(const big &t, big &f, int &k) noexcept {
    auto kk = static_cast<std::int64_t>(approx(t) * 0x1.71547652b82fep0);  // t / ln2
    big kl = mul_small(ln2_fixed, static_cast<u64>(kk < 0 ? -kk : kk));
    if (kk < 0) kl = negate(kl);
    big r = sub(t, kl);
    while (negative(r)) {
        r = add(r, ln2_fixed);
        --kk;
    }
    for (;;) {
        const big d = sub(r, ln2_fixed);
        if (negative(d)) break;
        r = d;
        ++kk;
    }
    const big rs = shr(r, 8);
    big sum = add(big_int(1), rs);
    big term = rs;
    for (u64 n = 2; n < 40; ++n) {
        term = div_small(mul(term, rs), n);
        if (is_zero(term)) break;
        sum = add(sum, term);
    }
    for (int i = 0; i < 8; ++i) sum = mul(sum, sum);
    while (sum.w[4] >= 2) {
        sum = shr(sum, 1);
        ++kk;
    }
    while (sum.w[4] == 0) {
        sum = shl(sum, 1);
        --kk;
    }
    f = sum;
    k = static_cast<int>(kk);
}

// The double nearest to n 2^(scale - 256) for n >= 0 (read as a 320-bit
// unsigned integer), known within 2^(err_log2 + scale), or exactly with ties
// to even. `decided` turns false when the error bound straddles a rounding
// boundary; the result is then rounded from n.
double round_fixed(const big &n, int scale, int err_log2, bool exact, bool &decided) noexcept {
    decided = true;
    const int t = top_bit(n);
    if (t < 0) return 0.0;
    int e = t - 256 + scale;  // 2^e <= value < 2^(e + 1)
    const int p = e >= -1022 ? 53 : e + 1075;
    if (p < -1) return 0.0;
    const int cut = t - p + 1;  // bits of n below the kept ones
    u64 m;
    if (cut <= 0) {
        m = n.w[0] << -cut;
    } else {
        m = shr(n, cut, true).w[0];
        // rest - half, with rest = n mod 2^cut
        big rest = n;
        for (int i = 0; i < limbs; ++i) {
            const int below = cut - 64 * i;  // bits of limb i that stay
            if (below <= 0) rest.w[i] = 0;
            else if (below < 64) rest.w[i] &= (u64{1} << below) - 1;
        }
        big half{};
        half.w[(cut - 1) / 64] = u64{1} << ((cut - 1) % 64);
        const big d = sub(rest, half);
        bool up;
        if (exact) {
            up = is_zero(d) ? (m & 1) != 0 : !negative(d);
        } else {
            up = !negative(d);
            const int units = err_log2 + 256 < 0 ? 0 : err_log2 + 256;
            if (units >= cut - 3) {
                decided = false;
            } else {
                big bound{};
                bound.w[units / 64] = u64{1} << (units % 64);
                if (!negative(sub(bound, magnitude(d)))) decided = false;  // |d| <= bound
            }
        }
        if (up) ++m;
    }
    if (e >= -1022) {
        if (m == (u64{1} << 53)) {
            m >>= 1;
            ++e;
        }
        if (e > 1023) return infinity;
        return from_bits((static_cast<u64>(e + 1023) << 52) | (m & 0x000fffffffffffffu));
    }
    return from_bits(m);  // subnormal, or the smallest normal after rounding up
}

// log(x) in fixed point for a positive finite x, from its approximation lh + ll.
big log_fixed(double x, double lh, double ll) noexcept {
    const big y = add(from_double(lh), from_double(ll));
    big f;
    int k;
    exp_fixed(negate(y), f, k);
    const u64 bits = to_bits(x);
    const int be = static_cast<int>(bits >> 52);
    const u64 mx = be == 0 ? bits : (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
    const int ex = be == 0 ? -1074 : be - 1075;
    // P = x exp(-y) - 1
    const big p = sub(scale(mul_small(f, mx), ex + k), big_int(1));
    const big p2 = mul(p, p);
    const big p3 = mul(p2, p);
    const big p4 = mul(p2, p2);
    big l = add(y, p);
    l = sub(l, div_small(p2, 2));
    l = add(l, div_small(p3, 3));
    l = sub(l, div_small(p4, 4));
    return l;
}

double round_signed(const big &v, int err_log2) noexcept {
    bool decided;
    const double r = round_fixed(magnitude(v), 0, err_log2, false, decided);
    return negative(v) ? -r : r;
}

// x^y when it is a double, a midpoint of two doubles or another number of
// at most 64 significant bits; false when it is none of these (then it is
// not a rounding boundary). ax > 0 finite, y finite and nonzero.
bool pow_exact(double ax, double y, double sign, double &out) noexcept {
    const u64 bx = to_bits(ax);
    const int bex = static_cast<int>(bx >> 52);
    u64 mx = bex == 0 ? bx : (bx & 0x000fffffffffffffu) | 0x0010000000000000u;
    std::int64_t ex = bex == 0 ? -1074 : bex - 1075;
    const int tzx = __builtin_ctzll(mx);
    mx >>= tzx;
    ex += tzx;
    const u64 by = to_bits(y);
    const int bey = static_cast<int>((by >> 52) & 0x7ff);
    u64 my = bey == 0 ? (by & 0x000fffffffffffffu)
                      : (by & 0x000fffffffffffffu) | 0x0010000000000000u;
    std::int64_t ey = bey == 0 ? -1074 : bey - 1075;
    const int tzy = __builtin_ctzll(my);
    my >>= tzy;
    ey += tzy;
    const bool yneg = (by >> 63) != 0;
    bool decided;
    if (mx == 1) {
        // x = 2^ex: x^y = 2^(ex y), a power of two when ex y is an integer.
        if (ex == 0) return false;
        std::int64_t n;
        if (ey >= 0) {
            if (ey > 12 || my > (u64{1} << 20))
                return false;  // far out of range: decided elsewhere
            n = ex * static_cast<std::int64_t>(my << ey);
        } else {
            if (-ey > 11) return false;
            const std::int64_t prod = ex * static_cast<std::int64_t>(my);
            if ((prod & ((std::int64_t{1} << -ey) - 1)) != 0) return false;
            n = prod >> -ey;
        }
        if (yneg) n = -n;
        if (n > 2000 || n < -2000) return false;
        out = sign * round_fixed(big_int(1), static_cast<int>(n), 0, true, decided);
        return true;
    }
    // An odd mantissa above 1 gives a rational power only for y = n / 2^kq
    // with kq <= 5, n > 0, mx a perfect 2^kq-th power, and below 2^64 only
    // for y < 41.
    if (yneg || y > 41.0) return false;
    const int kq = ey < 0 ? static_cast<int>(-ey) : 0;
    if (kq > 5) return false;
    const u64 n = ey >= 0 ? my << ey : my;
    u64 s = mx;
    for (int i = 0; i < kq; ++i) {
        auto r = static_cast<u64>(__builtin_sqrt(static_cast<double>(s)));
        while (r * r > s) --r;
        while ((r + 1) * (r + 1) <= s) ++r;
        if (r * r != s) return false;
        s = r;
    }
    const std::int64_t en = ex * static_cast<std::int64_t>(n);
    if ((en & ((std::int64_t{1} << kq) - 1)) != 0) return false;
    const std::int64_t e2 = en >> kq;
    u64 v = 1;
    for (u64 i = 0; i < n; ++i) {
        if (v > ~u64{0} / s) return false;
        v *= s;
    }
    big fixed{};
    fixed.w[3] = v;  // v 2^-64
    out = sign * round_fixed(fixed, static_cast<int>(e2) + 64, 0, true, decided);
    return true;
}

}  // namespace

double exp_rare(double x) noexcept {
    if (x != x) return x + x;
    if (x > 709.79) return infinity;
    if (x < -745.14) return 0.0;
    return exp_slow(x);
}

double exp_slow(double x) noexcept {
    big f;
    int k;
    exp_fixed(from_double(x), f, k);
    bool decided;
    return round_fixed(f, k, -234, false, decided);
}

double exp_accurate(double x) noexcept {
    int m;
    dd r;
    exp_core(x, 0.0, m, r);
    const double err = r.hi * 0x1p-69;
    const double up = r.hi + (r.lo + err);
    const double down = r.hi + (r.lo - err);
    if (up == down) return up * from_bits(static_cast<std::uint64_t>(m + 1023) << 52);
    return exp_slow(x);
}

// log of a positive finite x, normal or subnormal, by log_core.
double log_accurate(double x) noexcept {
    // subnormal: log(2^-54 (2^54 x))
    const bool sub = x < 0x1p-1022;
    const dd l = sub ? log_core(to_bits(x * 0x1p54), -54) : log_core(to_bits(x), 0);
    const double err = abs(l.hi) * 0x1p-72;
    const double up = l.hi + (l.lo + err);
    const double down = l.hi + (l.lo - err);
    if (up == down) return up;
    return log_slow(x, l.hi, l.lo);
}

double log_rare(double x) noexcept {
    if (x != x) return x + x;
    if (x == 0.0) return -infinity;
    if (x < 0.0) return quiet_nan;
    if (x == infinity) return x;
    return log_accurate(x);
}

// |x|^y times sign by log_core and exp_core (ax positive finite, |y log ax| < 707).
double pow_accurate(double ax, double y, double sign) noexcept {
    const bool sub = ax < 0x1p-1022;
    const dd l = sub ? log_core(to_bits(ax * 0x1p54), -54) : log_core(to_bits(ax), 0);
    dd t = two_prod(y, l.hi);
    t.lo = t.lo + y * l.lo;
    int m;
    dd r;
    exp_core(t.hi, t.lo, m, r);
    const double err = r.hi * (0x1p-69 + abs(t.hi) * 0x1p-71);
    const double up = r.hi + (r.lo + err);
    const double down = r.hi + (r.lo - err);
    if (up == down) return (sign * up) * from_bits(static_cast<std::uint64_t>(m + 1023) << 52);
    return pow_slow(ax, y, sign, l.hi, l.lo);
}

double log_slow(double x, double lh, double ll) noexcept {
    return round_signed(log_fixed(x, lh, ll), -234);
}

double pow_slow(double ax, double y, double sign, double lh, double ll) noexcept {
    double exact;
    if (pow_exact(ax, y, sign, exact)) return exact;
    const big l = log_fixed(ax, lh, ll);
    // t = y log(ax) with y = my 2^ey
    const u64 by = to_bits(y);
    const int bey = static_cast<int>((by >> 52) & 0x7ff);
    const u64 my = bey == 0 ? (by & 0x000fffffffffffffu)
                            : (by & 0x000fffffffffffffu) | 0x0010000000000000u;
    const int ey = bey == 0 ? -1074 : bey - 1075;
    big t = scale(mul_small(magnitude(l), my), ey);
    if (negative(l) != ((by >> 63) != 0)) t = negate(t);
    big f;
    int k;
    exp_fixed(t, f, k);
    // |y| < 2^(ey + 53) times the error of l, 2^-236, bounds the error of t.
    int err = ey + 53 - 236 + 2;
    if (err < -232) err = -232;
    bool decided;
    return sign * round_fixed(f, k, err, false, decided);
}

double pow_range(double ax, double y, double sign, double lh, double ll) noexcept {
    const double t = y * lh;
    if (t > 709.79) return sign * infinity;
    if (t < -745.14) return sign * 0.0;
    return pow_slow(ax, y, sign, lh, ll);
}

namespace {
// 0 for a non-integer, 1 for an odd integer, 2 for an even integer.
int integer_kind(double y) noexcept {
    const u64 bits = to_bits(y);
    const int be = static_cast<int>((bits >> 52) & 0x7ff);
    if (be == 0x7ff) return 0;
    if (be < 1023) return (bits << 1) == 0 ? 2 : 0;  // |y| < 1: only 0 is an integer
    if (be >= 1076) return 2;                       // |y| >= 2^53
    const int frac = 1075 - be;                     // fraction bits of the mantissa
    const u64 mant = (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
    if ((mant & ((u64{1} << frac) - 1)) != 0) return 0;
    return ((mant >> frac) & 1) != 0 ? 1 : 2;
}
}  // namespace

double pow_rare(double x, double y) noexcept {
    const double ay = abs(y);
    if (y == 0.0) return 1.0;
    if (x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    const double ax = abs(x);
    const int kind = integer_kind(y);
    const bool xneg = (to_bits(x) >> 63) != 0;
    if (ay == infinity) {
        if (ax == 1.0) return 1.0;  // x = -1
        if ((ax < 1.0) == (y < 0.0)) return infinity;
        return 0.0;
    }
    if (ax == 0.0) {
        const bool odd = kind == 1;
        if (y < 0.0) return odd && xneg ? -infinity : infinity;
        return odd && xneg ? -0.0 : 0.0;
    }
    if (ax == infinity) {
        const bool odd = kind == 1;
        if (y < 0.0) return odd && xneg ? -0.0 : 0.0;
        return odd && xneg ? -infinity : infinity;
    }
    double sign = 1.0;
    if (xneg) {
        if (kind == 0) return quiet_nan;
        if (kind == 1) sign = -1.0;
    }
    if (ax < 0x1p-1022) return pow_positive(to_bits(ax * 0x1p54), -54, y, sign);
    return pow_positive(to_bits(ax), 0, y, sign);
}

}  // namespace orvane::crmath::detail
