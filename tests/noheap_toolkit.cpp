// No-heap checks of the numeric toolkit and the output record.
#include <algorithm>
#include <array>
#include <cstdint>

#include "noheap.h"
#include "orvane.h"

namespace {

// Large enough that a sort or copy on the heap would show.
constexpr int32_t n = 20000;

// Inputs and result storage shared by the checks, 560,000 bytes in all: x and y are read, out and
// flags receive results.
struct data {
    std::array<double, n> x, y, out;
    std::array<uint32_t, n> flags{};
    data() {
        for (int32_t i = 0; i < n; ++i) {
            // 10007 is prime, so the products run through all its remainders before repeating.
            // With n = 20000 most values occur twice, which gives the median and the sorts ties to
            // deal with.
            x[i] = static_cast<double>((i * 7919) % 10007) * 0.01;
            // The product is formed in int32_t: 19999 * 104729 = 2,094,475,271 still fits. An i
            // above 20505 would overflow, so raising n needs a wider type here.
            y[i] = static_cast<double>((i * 104729) % 10009) * 0.02;
        }
    }
};
// A function-local static keeps the arrays off both the stack and the heap.
data &d() {
    static data instance;
    return instance;
}
// The comma expression calls d() while the globals are initialized, so a check that runs later
// finds the arrays filled.
[[maybe_unused]] const bool data_ready = (d(), true);

}  // namespace

NOHEAP_CHECK(version) {
    char text[16] = "";
    get_version(text);
}

NOHEAP_CHECK(statistics) {
    double r = 0.0, r2 = 0.0;
    int32_t index = 0;
    mean(n, d().x.data(), &r);
    mean_lims(10, n - 10, d().x.data(), &r);
    stdev(n, d().x.data(), &r, &r2);
    get_median(n, d().x.data(), &r);
    get_min_max(0, n - 1, d().x.data(), &r, &r2);
    get_max_i(0, n - 1, d().x.data(), &r, &index);
    cosine_similarity(n, d().x.data(), d().y.data(), &r);
    vec_distance(n, d().x.data(), d().y.data(), &r);
}

NOHEAP_CHECK(matrix_products) {
    const int32_t m = 64;
    // A 64 x 64 matrix takes 4096 values, well within the 20000 of an array.
    double r = mahalanobis_distance(m, 0, m - 1, d().x.data(), d().y.data(), d().x.data());
    (void)r;
    vecmat_dot4(m, 0, m - 1, d().x.data(), d().y.data(), d().out.data());
    mat_dot(8, 8, 8, d().x.data(), d().y.data(), d().out.data());
}

NOHEAP_CHECK(filters) {
    const double step = 1.0;
    // The derivatives receive a single array, so they work on this copy and x stays intact. The
    // second one starts from what the first left in out.
    std::copy(d().x.begin(), d().x.end(), d().out.begin());
    first_derivative(n, &step, d().out.data());
    second_derivative(n, &step, d().out.data());
    savitzkygolay(n, 2, 7, d().x.data(), d().out.data());
    moving_mean(n, 5, d().x.data(), d().out.data());
}

NOHEAP_CHECK(polynomials) {
    double a, b, c, e;
    polyfit1(n, d().x.data(), d().y.data(), &a, &b);
    polynomial_coefficients_3(d().x.data(), d().y.data(), &a, &b, &c, &e);
}

NOHEAP_CHECK(outlier_tests) {
    find_outliers_z_score(n, d().x.data(), d().flags.data());
    find_outliers_median(n, d().x.data(), d().flags.data());
    find_outliers_gesd(200, d().x.data(), d().flags.data());
    double t = t_ppf(57);
    (void)t;
}

// The call gets the shared x and no separate output. The checks here compare no values, so changed
// contents would not fail them.
NOHEAP_CHECK(byte_scrambling) { xor_cipher_d(d().x.data(), 3, 100, "key"); }

NOHEAP_CHECK(output_record_and_printing) {
    uint32_t pixels = 4, constituents = 2, count = 0, errors[ORVANE_ERROR_CAPACITY] = {};
    unsigned char flag_bytes[ORVANE_FLAG_BYTES] = {};
    // The array sizes follow the counts above: two constituents, four pixels. Raising a count
    // needs larger arrays.
    double mg[2], pc[2], dark[4], ref[4], smp[4], total = 0;
    sample_input input{};
    input.pixel_count = &pixels;
    input.constituent_count = &constituents;
    analysis_output output{};
    output.milligrams = mg;
    output.percentages = pc;
    output.total_milligrams = &total;
    output.dark_spectrum = dark;
    output.reference_spectrum = ref;
    output.sample_spectrum = smp;
    output.error_count = &count;
    output.errors = errors;
    output.error_flags = flag_bytes;
    initialize_output_structure(&input, &output, ORVANE_ERROR_CAPACITY);
    flipbit_in_array(5, flag_bytes);
    // The code and its count are set by hand after the initialization, so that print_errors has
    // one entry to go through.
    errors[0] = 10120;
    count = 1;
    print_errors(&output);
    print_vector(3, d().x.data());
}
