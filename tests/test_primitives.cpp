// Vector and statistics primitives.
#include "data/toolkit_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::Inf;
using fixtures::NaN;
using fixtures::same_bits;

TEST(Statistics, AgreeWithNumpy) {
    // 37 values have a single middle one; the n - 1 = 36 used further down have two, whose mean is
    // the median.
    const int32_t n = 37;
    double m, sd, med, med_even;
    mean(n, refs::stats_x, &m);
    // The mean goes in through a pointer, so mean must have filled m before this call.
    stdev(n, refs::stats_x, &m, &sd);
    get_median(n, refs::stats_x, &med);
    get_median(n - 1, refs::stats_x, &med_even);
    EXPECT_TRUE(close_to(m, refs::stats_mean, 1e-15));
    EXPECT_TRUE(close_to(sd, refs::stats_sd, 1e-14));
    EXPECT_TRUE(same_bits(med, refs::stats_median));
    EXPECT_TRUE(same_bits(med_even, refs::stats_median_even));
}

TEST(Statistics, SumsRunInIndexOrder) {
    // Left to right the two ones are lost against 1e16; in reverse order one
    // survives and a compensated sum keeps both.
    const double x[] = {1.0, 1e16, 1.0, -1e16};
    // Near 1e16 doubles are 2 apart, so 1 + 1e16 rounds back to 1e16, and so does adding the
    // second 1; subtracting 1e16 then leaves exactly 0. Without the signs the total is 2e16.
    double sum, m, abssum;
    vec_sum(4, x, &sum);
    mean(4, x, &m);
    vec_abssum(4, x, &abssum);
    EXPECT_TRUE(same_bits(sum, 0.0));
    EXPECT_TRUE(same_bits(m, 0.0));
    EXPECT_TRUE(same_bits(abssum, 2e16));
    // The limits include both ends, so 0 to 2 covers three values and divides by 3, leaving out
    // the -1e16.
    mean_lims(0, 2, x, &m);
    EXPECT_TRUE(same_bits(m, 1e16 / 3.0));
}

TEST(Statistics, EdgeCases) {
    const double x[] = {1.0, 3.0, 7.0};
    double r;
    mean(0, x, &r);
    EXPECT_TRUE(std::isnan(r)) << "mean of nothing";
    mean_lims(2, 1, x, &r);
    EXPECT_TRUE(std::isnan(r)) << "first = last + 1";
    mean_lims(1, 1, x, &r);
    EXPECT_EQ(r, 3.0);
    const double m2 = 2.0;
    // The single value 7 is 5 away from the given mean, and 25 / (1 - 1) would be infinite. The
    // result of 0 shows that one value does not go through the division.
    stdev(1, x + 2, &m2, &r);
    EXPECT_TRUE(same_bits(r, 0.0)) << "one value: exactly 0 whatever the mean";
    // For 1 and 3 around the mean 2 the squares sum to 2 and the divisor is n - 1 = 1.
    stdev(2, x, &m2, &r);
    EXPECT_TRUE(same_bits(r, std::sqrt(2.0)));
    // The sum 0 over n - 1 = -1 is -0.0, and the square root of -0.0 is -0.0 again, so the
    // comparison has to look at the sign bit.
    stdev(0, x, &m2, &r);
    EXPECT_TRUE(same_bits(r, -0.0)) << "an empty sum over -1";
}

TEST(Median, OddEvenAndInputUnchanged) {
    struct row {
        std::vector<double> x;
        double median;
    };
    const row rows[] = {{{4, 1, 3, 2}, 2.5}, {{5, 1, 3}, 3.0}, {{7}, 7.0}, {{2, 2}, 2.0},
                        {{-1, 5, 5, 5, 0}, 5.0}};
    for (const row &r : rows) {
        // The median is taken from a separate copy so that r.x remains as the order to compare
        // with afterwards.
        std::vector<double> x = r.x;
        double m;
        get_median(static_cast<int32_t>(x.size()), x.data(), &m);
        EXPECT_EQ(m, r.median);
        EXPECT_EQ(x, r.x) << "input order is kept";
    }
}

TEST(Median, EmptyIsNaNAndReadsNothing) {
    // Starting at 0.0 proves that the NaN was written. The null pointer would fault if any element
    // were read.
    double m = 0.0;
    get_median(0, nullptr, &m);
    EXPECT_TRUE(same_bits(m, NaN));
    get_median(-3, nullptr, &m);
    EXPECT_TRUE(std::isnan(m));
}

TEST(Median, NaNValuesSortAfterEveryNumber) {
    // Descending with NaN last: 9, 4, 1, NaN, NaN -> the middle is 1.
    const double x[] = {NaN, 4.0, NaN, 9.0, 1.0};
    // Each treatment of NaN gives another middle here: sorted before the numbers it would be 9,
    // dropped from the data it would be 4.
    double m;
    get_median(5, x, &m);
    EXPECT_EQ(m, 1.0);
}

TEST(Extremes, NaNIsPassedOver) {
    struct row {
        const char *name;
        std::vector<double> x;
        double min, max, absmax;
    };
    const row rows[] = {
        {"NaN in the middle", {1, NaN, 3}, 1, 3, 3},
        {"NaN first", {NaN, -5, 2}, -5, 2, 5},
        {"all NaN", {NaN, NaN}, NaN, NaN, NaN},
        {"single", {-2}, -2, -2, 2},
        {"infinities", {-Inf, 0, Inf}, -Inf, Inf, Inf},
    };
    for (const row &r : rows) {
        // The functions take the index of the last element, not a count, hence the size minus one.
        const int32_t last = static_cast<int32_t>(r.x.size()) - 1;
        double lo, hi, mn, mx, am;
        get_min(0, last, r.x.data(), &mn);
        get_max(0, last, r.x.data(), &mx);
        get_absmax(0, last, r.x.data(), &am);
        get_min_max(0, last, r.x.data(), &lo, &hi);
        // A NaN result may carry any bits, so NaN matches NaN; every other value has to match
        // exactly, including the sign of a zero.
        EXPECT_TRUE(same_bits(mn, r.min) || (std::isnan(mn) && std::isnan(r.min))) << r.name;
        EXPECT_TRUE(same_bits(mx, r.max) || (std::isnan(mx) && std::isnan(r.max))) << r.name;
        EXPECT_TRUE(same_bits(am, r.absmax) || (std::isnan(am) && std::isnan(r.absmax)))
            << r.name;
        // The combined scan has to agree bit for bit with the separate functions, even in which
        // NaN it returns.
        EXPECT_TRUE(same_bits(lo, mn)) << r.name;
        EXPECT_TRUE(same_bits(hi, mx)) << r.name;
    }
}

TEST(Extremes, WindowBoundsAreInclusive) {
    // The 100 and the -100 sit just outside the window 1 to 3. A bound that slipped by one would
    // make one of them an extreme.
    const double x[] = {100, 5, 1, 9, -100};
    double lo, hi;
    get_min_max(1, 3, x, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 9.0);
    get_min_max(2, 2, x, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
}

// get_min_max keeps its running values in the caller's two result places and
// reads them back at every element. That shows when the places are one and
// the same, or lie inside the range: the range's element is overwritten by
// x[first] before the scan reaches it.
TEST(Extremes, MinMaxRunsThroughTheResultPointers) {
    struct row {
        const char *name;
        std::vector<double> x;
        // Besides -1 there is -2, which sends the minimum and the maximum to one shared variable.
        int min_at, max_at;  // index into x of the result places; -1: own variable
        double min, max;
    };
    const row rows[] = {
        {"apart from the range", {3, 9, 1, 4}, -1, -1, 1, 9},
        // Each pass leaves fmax(fmin(r, x[i]), x[i]) = x[i]: the last value.
        {"min and max in one place", {3, 9, 1, 4}, -2, -2, 4, 4},
        // The 8 is replaced by x[first] = 5 before it is read.
        {"max over an element of the range", {5, 1, 8, 2}, -1, 2, 1, 5},
        // The 1 is replaced by 5 the same way; the minimum comes from the 2.
        {"min over an element of the range", {5, 1, 8, 2}, 1, -1, 2, 8},
    };
    for (const row &r : rows) {
        // The call may write into x through the result pointers, so each row works on its own
        // copy.
        std::vector<double> x = r.x;
        double lo = -99.0, hi = -99.0, shared = -99.0;
        double *min = r.min_at >= 0 ? &x[r.min_at] : r.min_at == -2 ? &shared : &lo;
        double *max = r.max_at >= 0 ? &x[r.max_at] : r.max_at == -2 ? &shared : &hi;
        get_min_max(0, static_cast<int32_t>(x.size()) - 1, x.data(), min, max);
        EXPECT_EQ(*min, r.min) << r.name;
        EXPECT_EQ(*max, r.max) << r.name;
    }
}

TEST(Extremes, MaxWithIndex) {
    struct row {
        const char *name;
        std::vector<double> x;
        int32_t first;
        double value;
        int32_t index;
    };
    // The scan starts from x[first] and moves on only for a strictly larger value. Nothing is
    // larger than a NaN, so a NaN at the start stays, and a tie does not move the index. The index
    // counts from the start of x even when first is 1.
    const row rows[] = {
        {"NaN at first stays", {NaN, 5, 7}, 0, NaN, 0},
        {"ties keep the lowest index", {7, 9, 9}, 0, 9, 1},
        {"index into x, not the window", {50, 1, 3, 2}, 1, 3, 2},
        {"NaN later is skipped", {1, NaN, 0.5}, 0, 1, 0},
    };
    for (const row &r : rows) {
        double v;
        int32_t i = -1;
        get_max_i(r.first, static_cast<int32_t>(r.x.size()) - 1, r.x.data(), &v, &i);
        EXPECT_TRUE(same_bits(v, r.value) || (std::isnan(v) && std::isnan(r.value))) << r.name;
        EXPECT_EQ(i, r.index) << r.name;
    }
}

TEST(Comparators, NaNAndEquality) {
    struct row {
        double a, b;
        int32_t larger, smaller;
    };
    // Equal values give 1 from both functions, and -0.0 equals 0.0, so a result of 1 means "not on
    // the other side" and not "strictly larger". A NaN as the first argument gives -1, as the
    // second 0.
    const row rows[] = {{NaN, 1, -1, -1}, {2, NaN, 0, 0}, {2, 2, 1, 1},
                        {3, 2, 1, 0},     {2, 3, 0, 1},   {-0.0, 0.0, 1, 1}};
    for (const row &r : rows) {
        EXPECT_EQ(is_larger(&r.a, &r.b), r.larger) << r.a << " " << r.b;
        EXPECT_EQ(is_smaller(&r.a, &r.b), r.smaller) << r.a << " " << r.b;
    }
}

TEST(VectorArithmetic, ElementWiseAndScalar) {
    const double a[] = {1.5, -2.0, 4.0};
    const double b[] = {0.5, 3.0, -4.0};
    const double s = 2.0;
    double out[3];
    vec_add(3, a, b, out);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2.0, 1.0, 0.0}));
    vec_mult(3, a, b, out);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0.75, -6.0, -16.0}));
    vec_diff(3, a, b, out);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1.0, -5.0, 8.0}));
    vec_absdiff(3, a, b, out);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1.0, 5.0, 8.0}));

    // The four calls run on one vector: adding 2 gives 3, -1, 2, subtracting it brings back 1, -3,
    // 0, doubling gives 2, -6, 0 and halving returns to the start. The subtraction has no check of
    // its own but shows in the doubled values.
    double x[] = {1.0, -3.0, 0.0};
    vec_add_scalar(3, &s, x);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{3.0, -1.0, 2.0}));
    vec_subtract_scalar(3, &s, x);
    vec_multiply_scalar(3, &s, x);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{2.0, -6.0, 0.0}));
    vec_divide_scalar(3, &s, x);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1.0, -3.0, 0.0}));
    const double zero = 0.0;
    // Division by zero follows the floating-point rules: 1 / 0 is Inf, -3 / 0 is -Inf and 0 / 0 is
    // NaN.
    vec_divide_scalar(3, &zero, x);
    EXPECT_EQ(x[0], Inf);
    EXPECT_EQ(x[1], -Inf);
    EXPECT_TRUE(std::isnan(x[2]));
}

TEST(VectorArithmetic, OutputMayAliasAnInput) {
    double a[] = {5.0, 1.0};
    const double b[] = {2.0, 4.0};
    vec_diff(2, a, b, a);
    EXPECT_EQ(a[0], 3.0);
    EXPECT_EQ(a[1], -3.0);
    const double c[] = {1.0, 1.0};
    double d[] = {4.0, -2.0};
    // Here the output is the second input, where the call above used the first: |1 - 4| = 3 and |1
    // + 2| = 3.
    vec_absdiff(2, c, d, d);
    EXPECT_EQ(d[0], 3.0);
    EXPECT_EQ(d[1], 3.0);
}

// The scalar is read through its pointer at every element: a scalar that
// lives in the vector being written sees the values written before it.
TEST(VectorArithmetic, ScalarsAreReadAtEveryElement) {
    struct row {
        const char *name;
        void (*op)(int32_t, const double *, double *);
        std::vector<double> x;
        int scalar_at;
        std::vector<double> expected;
    };
    // Subtracting x[0] from 2, 5, 7 first gives 2 - 2 = 0, and the others then lose 0. A scalar
    // read once before the loop would give 0, 3, 5. For the sum with x[1], the 2 becomes 4 before
    // the 3 is reached, hence 3 + 4 = 7.
    const row rows[] = {
        {"subtract x[0]: x[0] becomes 0 first", vec_subtract_scalar, {2, 5, 7}, 0, {0, 5, 7}},
        {"add x[1]: doubled, then added", vec_add_scalar, {1, 2, 3}, 1, {3, 4, 7}},
        {"multiply by x[0]", vec_multiply_scalar, {3, 2, 1}, 0, {9, 18, 9}},
        {"divide by x[1]: 1 after its own division", vec_divide_scalar, {8, 2, 6}, 1, {4, 1, 6}},
    };
    for (const row &r : rows) {
        std::vector<double> x = r.x;
        r.op(static_cast<int32_t>(x.size()), &x[r.scalar_at], x.data());
        EXPECT_EQ(x, r.expected) << r.name;
    }
    // z_score in place with the mean inside the vector.
    std::vector<double> x = {1, 3, 5};
    const double sd = 2.0;
    // The first element becomes (1 - 1) / 2 = 0 and is then the mean for the rest: (3 - 0) / 2 =
    // 1.5 and 5 / 2 = 2.5. A mean read once would give 0, 1, 2.
    z_score(3, x.data(), &x[0], &sd, x.data());
    EXPECT_EQ(x, (std::vector<double>{0.0, 1.5, 2.5}));
}

TEST(VectorArithmetic, EmptyVectorsTouchNothing) {
    double out[1] = {42.0};
    // The null inputs would fault on any read, and the 42 would be lost on any write. A negative
    // count behaves like zero.
    vec_diff(0, nullptr, nullptr, out);
    vec_add_scalar(-2, nullptr, out);
    EXPECT_EQ(out[0], 42.0);
}

TEST(Reductions, AgreeWithNumpy) {
    double dot, dist, cos;
    vec_dot(37, refs::stats_x, refs::stats_y, &dot);
    vec_distance(37, refs::stats_x, refs::stats_y, &dist);
    cosine_similarity(37, refs::stats_x, refs::stats_y, &cos);
    EXPECT_TRUE(close_to(dot, refs::stats_dot, 1e-13));
    EXPECT_TRUE(close_to(dist, refs::stats_distance, 1e-14));
    EXPECT_TRUE(close_to(cos, refs::stats_cosine, 1e-14));
}

TEST(Reductions, EdgeCases) {
    const double x[] = {-1.0, 2.0, -3.0};
    // The odd starting value shows that the empty reductions do write a result, and that it is
    // +0.0.
    double r = 99.0;
    vec_abssum(3, x, &r);
    EXPECT_EQ(r, 6.0);
    vec_sum(0, x, &r);
    EXPECT_TRUE(same_bits(r, 0.0));
    vec_dot(0, x, x, &r);
    EXPECT_TRUE(same_bits(r, 0.0));
    vec_distance(0, x, x, &r);
    EXPECT_TRUE(same_bits(r, 0.0));
    cosine_similarity(0, x, x, &r);
    EXPECT_TRUE(std::isnan(r));
    cosine_similarity(3, x, x, &r);
    EXPECT_TRUE(close_to(r, 1.0, 1e-15));
    const double zeros[] = {0.0, 0.0, 0.0};
    // The zero vector has length 0, so the cosine is 0 / 0, as it is for vectors without elements.
    cosine_similarity(3, x, zeros, &r);
    EXPECT_TRUE(std::isnan(r));
}

TEST(PrintVector, FormatIsPercentF) {
    // Six decimals are too few for 1e-7, so it prints as 0.000000.
    const double x[] = {1.5, -2.0, 1e-7};
    EXPECT_EQ(fixtures::captured_stdout([&] { print_vector(3, x); }),
              "1.500000\n-2.000000\n0.000000\n");
    EXPECT_EQ(fixtures::captured_stdout([&] { print_vector(0, x); }), "");
}

TEST(ZScore, InPlaceAndUnguarded) {
    double x[] = {1.0, 3.0, 5.0};
    const double m = 3.0, sd = 2.0, zero = 0.0;
    z_score(3, x, &m, &sd, x);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{-1.0, 0.0, 1.0}));
    // The input is what the first call left behind: (-1 - 3) / 0 is -Inf. A standard deviation of
    // 0 is divided by like any other.
    z_score(3, x, &m, &zero, x);
    EXPECT_EQ(x[0], -Inf);
}
