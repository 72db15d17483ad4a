// The statistics, vector, matrix, polynomial, outlier-test, byte-scrambling
// and flag-bit routines of the toolkit (and get_version) on raw arrays:
// counts from 0 up, index windows that are empty, reversed or touch either
// end, outputs that alias their inputs where that is allowed, values of
// every kind.
//
// Invariants (besides no crash and no sanitizer report): read-only inputs
// keep their bits; element-wise operations give a[i] op b[i] whatever the
// aliasing; get_max_i returns an element of the window with its index;
// get_min_max agrees with get_min and get_max; the median of ordinary
// numbers lies between their extremes; the outlier tests only ever set
// flags to 1 and leave series of three or fewer alone; the products are 0
// outside their windows; scrambling twice restores every byte and touches
// none outside its stretch; flag bits are set one at a time and read back;
// the comparators and t_ppf follow their documented rules; get_version
// appends "2.2.0".
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

using fuzz::buffer;
using fuzz::same_bits;

// Both bounds are inclusive, so a window is empty when last is below first; the defaults 0 and -1
// describe an empty one.
struct window {
    std::int32_t first = 0, last = -1;
};

// A window of x[0 .. n-1] for the routines that read x[first] even when the
// window is empty: first inside the array, last from first - 2 to n - 1.
window decode_window(fuzz::input &in, std::int32_t n) {
    // Needs n of at least 1, otherwise the range 0 .. n - 1 is itself reversed; statistics() calls
    // this only for n > 0.
    window w;
    w.first = in.in_signed(0, n - 1);
    // With n = 5 and first = 3, last falls in 1 .. 4: 1 and 2 give empty windows, 3 a single
    // value, 4 two values.
    w.last = in.in_signed(w.first - 2, n - 1);
    return w;
}

// Runs the whole-array statistics, then the windowed ones, then the median on a single array, and
// compares that array with its copy only at the end. One comparison therefore covers every call,
// including a median that would reorder its input.
void statistics(fuzz::input &in) {
    const std::int32_t n = in.in_signed(0, 40);
    buffer<double> x(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n));
    in.fill(x.data(), x.size());
    const std::vector<double> original(x.begin(), x.end());
    double m = 0.0, sd = 0.0;
    // The order matters: stdev takes the mean by pointer, and z_score takes both results.
    mean(n, x.data(), &m);
    stdev(n, x.data(), &m, &sd);
    // Written as a negated comparison so that a NaN deviation passes; sd >= 0.0 would reject it.
    FUZZ_CHECK(!(sd < 0.0), "stdev %a", sd);
    z_score(n, x.data(), &m, &sd, z.data());
    if (n > 0) {
        const window w = decode_window(in, n);
        double lm = 0.0;
        mean_lims(w.first, w.last, x.data(), &lm);
        // Only last = first - 1, a count of zero, is held to NaN. The window with last = first - 2
        // is still run, but nothing is claimed about its mean.
        if (w.last == w.first - 1) FUZZ_CHECK(std::isnan(lm), "mean of an empty range %a", lm);
        if (w.last == w.first) {
            // Adding 0.0 mirrors a sum that starts at 0.0: a lone -0.0 becomes +0.0, and other
            // numbers are unchanged.
            FUZZ_CHECK(fuzz::same_value(lm, 0.0 + x[w.first]), "mean_lims of one value %a", lm);
        }

        double lo = 0.0, hi = 0.0, absmax = 0.0, both_lo = 0.0, both_hi = 0.0, top = 0.0;
        // Starts at -1, which no window can contain, so an index that is never written fails the
        // range check below.
        std::int32_t index = -1;
        get_min(w.first, w.last, x.data(), &lo);
        get_max(w.first, w.last, x.data(), &hi);
        get_absmax(w.first, w.last, x.data(), &absmax);
        get_min_max(w.first, w.last, x.data(), &both_lo, &both_hi);
        get_max_i(w.first, w.last, x.data(), &top, &index);
        // Equal as numbers: which zero fmin and fmax return for +0 and -0 is
        // not fixed.
        const auto same_number = [](double p, double q) {
            // NaN never equals itself, so two NaN results need their own clause to count as
            // agreement.
            return p == q || (std::isnan(p) && std::isnan(q));
        };
        FUZZ_CHECK(same_number(lo, both_lo) && same_number(hi, both_hi),
                   "get_min_max %a %a, get_min %a, get_max %a", both_lo, both_hi, lo, hi);
        // For an empty window the upper bound collapses to first, so the index has to be first
        // itself. This check stands before x[index] is used as a subscript.
        FUZZ_CHECK(index >= w.first && index <= std::max(w.first, w.last), "index %d", index);
        FUZZ_CHECK(same_bits(top, x[index]), "get_max_i %a is not x[%d]", top, index);
        if (!std::isnan(lo) && !std::isnan(hi)) FUZZ_CHECK(lo <= hi, "min %a max %a", lo, hi);
        FUZZ_CHECK(std::isnan(absmax) || absmax >= 0.0, "absmax %a", absmax);
    }
    double median = 0.0;
    get_median(n, x.data(), &median);
    if (n <= 0) FUZZ_CHECK(std::isnan(median), "median of nothing %a", median);
    bool ordinary = n > 0;
    // Starting from the opposite infinities lets the first number replace both; fmin and fmax
    // ignore a NaN operand when the other is a number.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : original) {
        // The limit of 1e300 leaves room for adding two middle values of an even count: their sum
        // stays below 2e300, far from the overflow limit near 1.8e308.
        ordinary = ordinary && std::isfinite(v) && std::fabs(v) < 1e300;
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    if (ordinary) FUZZ_CHECK(lo <= median && median <= hi, "median %a of %a .. %a", median, lo, hi);
    for (std::size_t i = 0; i < x.size(); ++i) {
        FUZZ_CHECK(same_bits(x[i], original[i]), "input changed at %zu", i);
    }
}

// Runs one element-wise operation and recomputes each element from copies taken beforehand, then
// runs the reductions on whatever a and b hold by that time.
void vectors(fuzz::input &in) {
    const std::int32_t n = in.in_signed(0, 40);
    const std::size_t count = static_cast<std::size_t>(n);
    buffer<double> a(count), b(count), out(count), s(1);
    in.fill(a.data(), count);
    in.fill(b.data(), count);
    s[0] = in.value();
    // The copies must be taken before the operation, because with aliasing the result overwrites a
    // or b and the operands would be lost.
    const std::vector<double> a0(a.begin(), a.end()), b0(b.begin(), b.end());
    const std::uint8_t op = in.byte() % 8;
    const std::uint8_t aliasing = in.byte() % 3;  // out, a, or b
    // Only the four two-operand operations use target; the scalar ones work in place on a,
    // whatever aliasing says.
    double *target = aliasing == 0 ? out.data() : aliasing == 1 ? a.data() : b.data();
    switch (op) {
        case 0: vec_add(n, a.data(), b.data(), target); break;
        case 1: vec_mult(n, a.data(), b.data(), target); break;
        case 2: vec_diff(n, a.data(), b.data(), target); break;
        case 3: vec_absdiff(n, a.data(), b.data(), target); break;
        case 4: vec_add_scalar(n, s.data(), a.data()); break;
        case 5: vec_subtract_scalar(n, s.data(), a.data()); break;
        case 6: vec_multiply_scalar(n, s.data(), a.data()); break;
        default: vec_divide_scalar(n, s.data(), a.data()); break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        double expected;
        switch (op) {
            case 0: expected = a0[i] + b0[i]; break;
            case 1: expected = a0[i] * b0[i]; break;
            case 2: expected = a0[i] - b0[i]; break;
            case 3: expected = std::fabs(a0[i] - b0[i]); break;
            case 4: expected = a0[i] + s[0]; break;
            case 5: expected = a0[i] - s[0]; break;
            case 6: expected = a0[i] * s[0]; break;
            default: expected = a0[i] / s[0]; break;
        }
        // Operations 0 to 3 left their result in target, 4 to 7 in a.
        const double got = op < 4 ? target[i] : a[i];
        FUZZ_CHECK(fuzz::same_value(got, expected), "operation %u element %zu: %a, expected %a", op, i,
                   got, expected);
    }
    // The operation may have replaced a or b by now, so the checks on these reductions rest on
    // sign and emptiness, not on the original values.
    double sum = 0.0, abssum = 0.0, dot = 0.0, distance = 0.0, cosine = 0.0;
    vec_sum(n, b.data(), &sum);
    vec_abssum(n, b.data(), &abssum);
    vec_dot(n, a.data(), b.data(), &dot);
    vec_distance(n, a.data(), b.data(), &distance);
    cosine_similarity(n, a.data(), b.data(), &cosine);
    FUZZ_CHECK(std::isnan(abssum) || abssum >= 0.0, "abssum %a", abssum);
    FUZZ_CHECK(std::isnan(distance) || distance >= 0.0, "distance %a", distance);
    if (n <= 0) {
        // Compared by bits, so an empty sum has to be +0.0; -0.0 would fail.
        FUZZ_CHECK(same_bits(sum, 0.0) && same_bits(dot, 0.0) && same_bits(distance, 0.0),
                   "empty sums");
        FUZZ_CHECK(std::isnan(cosine), "cosine of empty vectors %a", cosine);
    }
}

// Feeds one of three outlier tests a series and flags that may already be set, then checks that
// the series is intact and that each flag either kept its value or became 1.
void outlier_tests(fuzz::input &in) {
    const std::int32_t n = in.in_signed(0, 40);
    const std::size_t count = static_cast<std::size_t>(n);
    buffer<double> x(count);
    buffer<std::uint32_t> flags(count);
    in.fill(x.data(), count);
    // Series with a few far values, which the tests should find.
    if (count > 0 && in.chance(2)) {
        const double base = in.value();
        // Values lie on a grid of eighths from base to base + 1, so the series has a small spread
        // against which a replaced value can stand out.
        for (double &v : x) v = base + static_cast<double>(in.in(0, 8)) / 8.0;
        const std::uint32_t far = in.in(1, 3);
        // The positions are drawn independently and may coincide, so three draws can leave fewer
        // than three replaced values.
        for (std::uint32_t k = 0; k < far; ++k) x[in.in(0, n - 1)] = in.value();
    }
    // Starting values of 1 to 3 show up a test that clears or rewrites flags it should leave: 2
    // may stay 2 or become 1, but not 0.
    for (std::uint32_t &f : flags) f = in.chance(4) ? in.in(1, 3) : 0;
    const std::vector<double> x0(x.begin(), x.end());
    const std::vector<std::uint32_t> flags0(flags.begin(), flags.end());
    switch (in.byte() % 3) {
        case 0: find_outliers_z_score(n, x.data(), flags.data()); break;
        case 1: find_outliers_median(n, x.data(), flags.data()); break;
        default: find_outliers_gesd(n, x.data(), flags.data()); break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(same_bits(x[i], x0[i]), "series changed at %zu", i);
        // A test writes 1 or nothing.
        const bool kept = flags[i] == flags0[i];
        // A flag that was already 1 and is set again counts as kept, so it passes for short series
        // too. A change from 0, 2 or 3 to 1 needs at least four values.
        FUZZ_CHECK(kept || (flags[i] == 1 && n > 3), "flag %zu went from %u to %u", i,
                   flags0[i], flags[i]);
    }
}

// Checks the windowed vector-matrix products and the distance on a square matrix, then runs the
// general matrix product on separately sized arrays.
void matrices(fuzz::input &in) {
    const std::int32_t m = in.in_signed(0, 10);
    const std::size_t size = static_cast<std::size_t>(m);
    buffer<double> v(size), M(size * size), out(size), x(size), centre(size);
    in.fill(v.data(), size);
    in.fill(M.data(), M.size());
    in.fill(x.data(), size);
    in.fill(centre.data(), size);
    // A window inside the vector, or an empty one (first > last).
    window w;
    if (m > 0 && !in.chance(4)) {
        w.first = in.in_signed(0, m - 1);
        w.last = in.in_signed(w.first, m - 1);
    } else {
        // Here first may equal m, one past the end, and last may be as low as -3, so neither bound
        // may be used as an index before the window is found empty.
        w.first = in.in_signed(0, m);
        w.last = w.first - in.in_signed(1, 3);
    }
    const bool blocks = in.chance(2);
    if (blocks) {
        vecmat_dot4(m, w.first, w.last, v.data(), M.data(), out.data());
    } else {
        vecmat_dot(m, w.first, w.last, v.data(), M.data(), out.data());
    }
    // The two products differ for a window of one element: with first = last = 2, vecmat_dot4 has
    // to return zeros throughout, while vecmat_dot may put a value in out[2].
    const bool nothing = blocks ? w.first >= w.last : w.first > w.last;
    for (std::int32_t j = 0; j < m; ++j) {
        if (nothing || j < w.first || j > w.last) {
            FUZZ_CHECK(same_bits(out[j], 0.0), "product %a outside the window at %d", out[j], j);
        }
    }
    const double d = mahalanobis_distance(m, w.first, w.last, x.data(), centre.data(), M.data());
    if (m == 0) FUZZ_CHECK(same_bits(d, 0.0), "distance in no dimensions %a", d);
    // M holds arbitrary values and need not be positive definite, so the quadratic form can be
    // negative and its root NaN; a number must still not be negative.
    FUZZ_CHECK(std::isnan(d) || d >= 0.0, "distance %a", d);

    // out (n x p) = A * B, B m x p, row i of A from A[i * n].
    const std::int32_t rows = in.in_signed(-1, 6), inner = in.in_signed(0, 6),
                       columns = in.in_signed(-1, 6);
    // The sizes clamp -1 to 0, since converting it directly to size_t would give a huge value;
    // mat_dot still receives the negative count.
    const std::size_t r = rows > 0 ? static_cast<std::size_t>(rows) : 0;
    const std::size_t k = static_cast<std::size_t>(inner);
    const std::size_t c = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    // Rows of A start r apart and each reads k values, so the last one ends at (r - 1) * r + k.
    // With r = 3 and k = 2 the rows start at 0, 3 and 6, and 8 values suffice. When k exceeds r,
    // neighbouring rows overlap.
    buffer<double> A(r > 0 ? (r - 1) * r + k : 0), B(k * c), product(r * c);
    in.fill(A.data(), A.size());
    in.fill(B.data(), B.size());
    mat_dot(rows, inner, columns, A.data(), B.data(), product.data());
}

// Fits a line to 0 to 20 points, then computes the coefficients of a polynomial of degree one, two
// or three. Only the fit of no points has a fixed result to check.
void polynomials(fuzz::input &in) {
    const std::int32_t n = in.in_signed(0, 20);
    buffer<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    in.axis(x.data(), x.size());
    in.fill(y.data(), y.size());
    double intercept = 0.0, slope = 0.0;
    polyfit1(n, x.data(), y.data(), &intercept, &slope);
    if (n == 0) FUZZ_CHECK(std::isnan(intercept) && std::isnan(slope), "fit of no points");
    // Four points are enough for the cubic, which has the most coefficients of the three.
    buffer<double> px(4), py(4);
    in.fill(px.data(), 4);
    in.fill(py.data(), 4);
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    switch (in.byte() % 3) {
        case 0: polynomial_coefficients_1(px.data(), py.data(), &a, &b); break;
        case 1: polynomial_coefficients_2(px.data(), py.data(), &a, &b, &c); break;
        default: polynomial_coefficients_3(px.data(), py.data(), &a, &b, &c, &d); break;
    }
}

// Recomputes the scrambled bytes independently, compares the whole array so that bytes outside the
// stretch are covered too, and then applies the same call again to get the original back.
void scrambling(fuzz::input &in) {
    const std::uint32_t n = in.in(0, 20);
    buffer<double> data(n);
    in.fill(data.data(), n);
    const std::uint64_t start = in.in(0, n);
    // start and count are in doubles, not bytes. Bounding count by n - start keeps the stretch
    // inside the array; start = n leaves only an empty stretch.
    const std::uint64_t count = in.in(0, static_cast<std::uint32_t>(n - start));
    fuzz::text key;
    static constexpr const char *keys[] = {"", "k", "abc", "8 bytes!", "a longer key text"};
    key.decode(in, keys);
    const std::vector<double> original(data.begin(), data.end());
    const std::size_t key_length = std::strlen(key.c_str());
    xor_cipher_d(data.data(), start, count, key.c_str());
    // Comparing as bytes is exact even where the scrambled doubles are NaN, and unsigned char may
    // legally view any object.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const auto *before = reinterpret_cast<const unsigned char *>(original.data());
    for (std::size_t i = 0; i < 8 * std::size_t{n}; ++i) {
        const bool inside = i >= 8 * start && i < 8 * (start + count);
        unsigned char expected = before[i];
        // The length test also keeps the remainder below from dividing by zero.
        if (inside && key_length > 0) {
            // The key restarts at the first byte of the stretch, not of the array. With start = 2
            // and key "abc", byte 16 pairs with 'a', byte 18 with 'c' and byte 19 with 'a' again.
            expected = static_cast<unsigned char>(
                expected ^ static_cast<unsigned char>(key.c_str()[(i - 8 * start) % key_length]));
        }
        FUZZ_CHECK(bytes[i] == expected, "byte %zu is %02x, expected %02x", i, bytes[i], expected);
    }
    // XOR with the same key bytes is its own inverse, so start, count and key must all match the
    // first call.
    xor_cipher_d(data.data(), start, count, key.c_str());
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(same_bits(data[i], original[i]), "scrambling twice changed value %zu", i);
    }
}

// Covers four small groups in turn: setting and reading a flag bit, the two comparators, the
// version text and t_ppf.
void bits_and_comparisons(fuzz::input &in) {
    buffer<unsigned char> flags(ORVANE_FLAG_BYTES);
    for (unsigned char &f : flags) f = in.chance(2) ? 0 : in.byte();
    // Mixes numbers close to zero with arbitrary 32-bit ones, so negative and very large bit
    // numbers occur as well.
    const std::int32_t bit = in.chance(2) ? in.in_signed(-2, 50) : static_cast<std::int32_t>(in.u32());
    unsigned char before[ORVANE_FLAG_BYTES];
    std::memcpy(before, flags.data(), ORVANE_FLAG_BYTES);
    const int was = nth_bit_in_array(bit, flags.data());
    FUZZ_CHECK(was == 0 || was == 1, "nth_bit_in_array %d", was);
    flipbit_in_array(bit, flags.data());
    const bool in_range = bit >= 0 && bit < 8 * ORVANE_FLAG_BYTES;
    for (int i = 0; i < ORVANE_FLAG_BYTES; ++i) {
        unsigned char expected = before[i];
        // Bits count from the most significant end of each byte: bit 10 is in byte 1 with mask
        // 0x80 >> 2 = 0x20. The expectation uses OR, so despite the name flipbit_in_array, a bit
        // already set stays set.
        if (in_range && i == bit / 8) expected = static_cast<unsigned char>(expected | (0x80 >> (bit % 8)));
        FUZZ_CHECK(flags[i] == expected, "bit %d: byte %d is %02x, expected %02x", bit, i,
                   flags[i], expected);
    }
    // A bit number outside the array must read as 0, and the loop above requires that setting it
    // changed no byte.
    FUZZ_CHECK(nth_bit_in_array(bit, flags.data()) == (in_range ? 1 : 0), "bit %d reads back",
               bit);

    buffer<double> a(1), b(1);
    a[0] = in.value();
    b[0] = in.value();
    const std::int32_t larger = is_larger(a.data(), b.data());
    const std::int32_t smaller = is_smaller(a.data(), b.data());
    // Only a NaN in a yields -1. A NaN in b makes both comparisons false, so both results are 0;
    // equal values give 1 from both.
    const std::int32_t nan = std::isnan(a[0]) ? -1 : -2;
    FUZZ_CHECK(larger == (nan == -1 ? -1 : a[0] >= b[0] ? 1 : 0), "is_larger %d", larger);
    FUZZ_CHECK(smaller == (nan == -1 ? -1 : a[0] <= b[0] ? 1 : 0), "is_smaller %d", smaller);

    // get_version appends to the text already in the buffer.
    buffer<char> version(12);
    // Copies two bytes to include the terminator, which marks where the appended text begins.
    std::memcpy(version.data(), "v", 2);
    get_version(version.data());
    FUZZ_CHECK(std::strcmp(version.data(), "v2.2.0") == 0, "version text %s", version.data());

    // Small lengths exercise the boundary between 2 and 3; arbitrary 32-bit ones check that the
    // result stays finite and positive however long the series is.
    const std::int32_t length = in.chance(2) ? in.in_signed(-3, 210) : static_cast<std::int32_t>(in.u32());
    const double t = t_ppf(length);
    if (length <= 2) FUZZ_CHECK(std::isnan(t), "t_ppf(%d) is %a", length, t);
    if (length >= 3) FUZZ_CHECK(std::isfinite(t) && t > 0.0, "t_ppf(%d) is %a", length, t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::input in(data, size);
    // The first byte picks one group, and the same reader is passed on, so the group decodes its
    // data from the bytes that follow.
    switch (in.byte() % 7) {
        case 0: statistics(in); break;
        case 1: vectors(in); break;
        case 2: outlier_tests(in); break;
        case 3: matrices(in); break;
        case 4: polynomials(in); break;
        case 5: scrambling(in); break;
        default: bits_and_comparisons(in); break;
    }
    return 0;
}
