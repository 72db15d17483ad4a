// Matrix products and the Mahalanobis distance.
#include "data/toolkit_refs.inc"
#include "fixtures.h"

using fixtures::close_to;
using fixtures::NaN;
using fixtures::same_bits;

namespace {

// A 9 x 9 matrix and vector with distinct, inexact values.
struct square9 {
    static constexpr int32_t m = 9;
    double M[81];
    double v[9];
    square9() {
        // Most of these fractions have no exact binary form, so a different order of additions can
        // show in the last bits, which the bitwise comparisons rely on.
        for (int k = 0; k < 81; ++k) M[k] = 1.0 / (k + 3.0) - 0.01 * (k % 7);
        for (int k = 0; k < 9; ++k) v[k] = 0.1 * (k + 1) + 1.0 / (k + 7.0);
    }
};

}  // namespace

TEST(VecMatDot, WindowProductAndZerosOutside) {
    square9 s;
    double out[9];
    // Element j is the sum of v[k] * M[k * 9 + j] for k from 2 to 5, both ends included. The array
    // is not initialised before, so the zeros outside the window must be written by the call.
    vecmat_dot(9, 2, 5, s.v, s.M, out);
    for (int j = 0; j < 9; ++j) {
        if (j < 2 || j > 5) {
            EXPECT_TRUE(same_bits(out[j], 0.0)) << j;
            continue;
        }
        double expected = 0.0;
        // Adds the terms one by one from the lowest k, because floating-point sums depend on the
        // order and the result is compared by bits.
        for (int k = 2; k <= 5; ++k) expected = expected + s.v[k] * s.M[k * 9 + j];
        EXPECT_TRUE(same_bits(out[j], expected)) << j;
    }
    vecmat_dot(9, 4, 4, s.v, s.M, out);
    EXPECT_TRUE(same_bits(out[4], s.v[4] * s.M[4 * 9 + 4]));
    // A window whose end lies before its start is empty and sets the whole output to zero.
    vecmat_dot(9, 5, 4, s.v, s.M, out);
    for (double o : out) EXPECT_TRUE(same_bits(o, 0.0));
}

TEST(VecMatDot4, BlocksOfFourThenTheRemainder) {
    square9 s;
    // Windows of length 4 and 8 are whole blocks; 5, 6, 7 and 9 leave one to
    // three terms, which are added one at a time after the blocks.
    const std::pair<int32_t, int32_t> windows[] = {{0, 3}, {1, 8}, {0, 4}, {2, 7},
                                                   {1, 7}, {0, 8}, {3, 4}};
    for (auto [first, last] : windows) {
        double out[9], plain[9];
        // Both versions run on the same window, so the blocked sum can also be held against the
        // plain one.
        vecmat_dot4(9, first, last, s.v, s.M, out);
        vecmat_dot(9, first, last, s.v, s.M, plain);
        for (int j = 0; j < 9; ++j) {
            if (j < first || j > last) {
                EXPECT_TRUE(same_bits(out[j], 0.0));
                continue;
            }
            double expected = 0.0;
            int k = first;
            // Four products are summed on their own before they join the total, and this grouping
            // must be kept for the bits to match. For the window 2..7 one block covers 2 to 5,
            // then 6 and 7 follow singly.
            for (; k + 3 <= last; k += 4) {
                expected = expected + (((s.v[k] * s.M[k * 9 + j] + s.v[k + 1] * s.M[(k + 1) * 9 + j]) +
                                        s.v[k + 2] * s.M[(k + 2) * 9 + j]) +
                                       s.v[k + 3] * s.M[(k + 3) * 9 + j]);
            }
            for (; k <= last; ++k) expected = expected + s.v[k] * s.M[k * 9 + j];
            EXPECT_TRUE(same_bits(out[j], expected)) << first << ".." << last << " j " << j;
            // Only close to the plain version, as the two group their additions differently and
            // may round differently.
            EXPECT_TRUE(close_to(out[j], plain[j], 1e-14));
        }
    }
}

TEST(VecMatDot4, SingleOrEmptyWindowGivesZeros) {
    square9 s;
    double out[9];
    // A window of one element gives zeros here, whereas vecmat_dot returns the single product for
    // 4..4. The two functions are not interchangeable for such windows.
    for (auto [first, last] : {std::pair{4, 4}, std::pair{5, 3}}) {
        // Filled with 7 so that an element the call leaves untouched is noticed.
        std::fill(out, out + 9, 7.0);
        vecmat_dot4(9, first, last, s.v, s.M, out);
        for (double o : out) EXPECT_TRUE(same_bits(o, 0.0));
    }
}

TEST(MatDot, AgreesWithNumpyForASquareLeftMatrix) {
    double out[6];
    mat_dot(3, 3, 2, refs::product_a, refs::product_b, out);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(close_to(out[i], refs::product_ab[i], 1e-15)) << i;
}

TEST(MatDot, IdentityAndRowStride) {
    const double identity[] = {1, 0, 0, 1};
    const double B[] = {1.5, -2, 3, 4, 5.25, -6};
    double out[6];
    mat_dot(2, 2, 3, identity, B, out);
    EXPECT_EQ(std::vector<double>(out, out + 6), std::vector<double>(B, B + 6));
    // n = 2 rows, m = 3 terms: row 1 of A starts at A[2], not A[3].
    const double A[] = {1, 2, 3, 4, 5};
    const double C[] = {1, 10, 100};
    // The row stride is n, not m, so row 1 reads A[2] to A[4] and overlaps row 0. That gives 1 +
    // 20 + 300 = 321 and 3 + 40 + 500 = 543, and the five values of A are just enough. For a
    // square left matrix the two strides agree.
    mat_dot(2, 3, 1, A, C, out);
    EXPECT_EQ(out[0], 321.0);
    EXPECT_EQ(out[1], 3.0 + 40.0 + 500.0);
    // A marker value that both empty products below must leave in place.
    out[0] = 9.0;
    mat_dot(0, 3, 1, A, C, out);
    mat_dot(2, 3, 0, A, C, out);
    EXPECT_EQ(out[0], 9.0) << "no rows or no columns write nothing";
}

TEST(Mahalanobis, IdentityGivesTheEuclideanDistance) {
    const int32_t m = 37;
    std::vector<double> S(static_cast<std::size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i) S[i * m + i] = 1.0;
    double euclid;
    // With the identity as S the weighted sum reduces to the plain sum of squares, so the result
    // has to equal vec_distance to the last bit.
    vec_distance(m, refs::stats_x, refs::stats_y, &euclid);
    EXPECT_TRUE(close_to(mahalanobis_distance(m, 0, m - 1, refs::stats_x, refs::stats_y, S.data()),
                         refs::stats_distance, 1e-14));
    EXPECT_TRUE(same_bits(mahalanobis_distance(m, 0, m - 1, refs::stats_x, refs::stats_y, S.data()),
                          euclid));
    EXPECT_TRUE(same_bits(mahalanobis_distance(m, 0, m - 1, refs::stats_x, refs::stats_x, S.data()),
                          0.0));
    // A size of zero gives distance 0 without reading the vectors or the matrix, so null pointers
    // are accepted.
    EXPECT_TRUE(same_bits(mahalanobis_distance(0, 0, -1, nullptr, nullptr, nullptr), 0.0));
}

TEST(Mahalanobis, WindowAndNonFiniteValues) {
    const double S[] = {2, 0.5, 0, 0.5, 1, 0, 0, 0, 1};
    const double mu[] = {0, 0, 0};
    // The 1000 lies outside the window 0..1 and is multiplied by zero, so it adds nothing. A NaN
    // times zero stays NaN, which is why the next case differs.
    const double x[] = {1, 2, 1000};
    // d^T S d over the window 0..1: 2 + 0.5*2*2 + 4 = 8.
    EXPECT_TRUE(same_bits(mahalanobis_distance(3, 0, 1, x, mu, S), std::sqrt(8.0)));
    const double with_nan[] = {1, 2, NaN};
    EXPECT_TRUE(std::isnan(mahalanobis_distance(3, 0, 1, with_nan, mu, S)))
        << "a NaN outside the window still counts as d * 0";
    // The form becomes -(1 + 4 + 1000000), and the square root of a negative number is NaN; the
    // function does not clamp it to zero.
    const double indefinite[] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    EXPECT_TRUE(std::isnan(mahalanobis_distance(3, 0, 2, x, mu, indefinite)));
}
