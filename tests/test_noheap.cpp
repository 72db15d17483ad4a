// Library calls make no heap allocation.
//
// This executable replaces malloc, calloc, realloc, free and operator new
// with versions that count while a library call runs. The shared library's
// calls resolve to them as well, so any allocation inside a call shows.
// No test framework here: it would allocate on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <new>
#include <vector>

#include "orvane.h"

// The allocator entry points of glibc itself. The replacements below forward to them, because
// calling malloc from inside malloc would recurse without end. This ties the test to glibc.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);

namespace {
// Switched on only around a call under test, so the vectors and the output of the test program
// itself are not counted.
bool counting = false;
std::size_t allocations = 0;
}  // namespace

extern "C" void *malloc(std::size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
// Counted even when the block could stay in place, because any use of the heap is a failure here.
extern "C" void *realloc(void *p, std::size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
// Releasing memory is not counted; a call that allocates has already been noticed by then.
extern "C" void free(void *p) { __libc_free(p); }
void *operator new(std::size_t size) {
    // Goes straight to __libc_malloc below and not through malloc, so one new counts once.
    if (counting) ++allocations;
    // A request for zero bytes must still return a valid pointer, so it is raised to 1.
    void *p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// Forwards to the single-object form, which does the counting; a count here as well would double
// it.
void *operator new[](std::size_t size) { return operator new(size); }
// Each form of delete has to release to the same allocator that operator new took the memory from.
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
// The sized forms are replaced too, since the compiler may call them in place of the plain ones.
void operator delete(void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t) noexcept { __libc_free(p); }

namespace {

int failures = 0;

template <typename Fn>
void expect_no_heap(const char *name, Fn &&fn) {
    // Reset for each group, so that one failing group does not make the following ones fail.
    allocations = 0;
    counting = true;
    fn();
    // Counting stops before the result is printed, because printf may allocate on its own.
    counting = false;
    if (allocations != 0) {
        std::printf("FAIL %s: %zu heap allocations\n", name, allocations);
        ++failures;
    } else {
        std::printf("ok   %s\n", name);
    }
}

}  // namespace

int main() {
    // Large enough that a library sort or copy on the heap would show.
    const int32_t n = 20000;
    std::vector<double> x(n), y(n), out(n);
    for (int32_t i = 0; i < n; ++i) {
        // The products must fit in 32 bits: 19999 * 104729 is 2094475271, just below the limit of
        // 2147483647. A larger n soon needs a wider type here.
        x[i] = static_cast<double>((i * 7919) % 10007) * 0.01;
        y[i] = static_cast<double>((i * 104729) % 10009) * 0.02;
    }
    std::printf("warming up standard output\n");  // stdout's buffer is set up now
    double r = 0.0, r2 = 0.0;
    int32_t index = 0;

    expect_no_heap("get_version", [&] {
        char text[16] = "";
        get_version(text);
    });
    expect_no_heap("statistics", [&] {
        mean(n, x.data(), &r);
        mean_lims(10, n - 10, x.data(), &r);
        stdev(n, x.data(), &r, &r2);
        get_median(n, x.data(), &r);
        get_min_max(0, n - 1, x.data(), &r, &r2);
        get_max_i(0, n - 1, x.data(), &r, &index);
        cosine_similarity(n, x.data(), y.data(), &r);
        vec_distance(n, x.data(), y.data(), &r);
    });
    expect_no_heap("matrix products", [&] {
        // A 64 x 64 matrix takes 4096 values, which x and y hold easily; they only serve as
        // filler, as the results are not checked.
        const int32_t m = 64;
        r = mahalanobis_distance(m, 0, m - 1, x.data(), y.data(), x.data());
        vecmat_dot4(m, 0, m - 1, x.data(), y.data(), out.data());
        mat_dot(8, 8, 8, x.data(), y.data(), out.data());
    });
    expect_no_heap("filters", [&] {
        const double step = 1.0;
        // The derivatives work in place, so they get a copy and x stays usable for the later
        // groups. The copy goes into existing storage and allocates nothing.
        std::copy(x.begin(), x.end(), out.begin());
        first_derivative(n, &step, out.data());
        second_derivative(n, &step, out.data());
        savitzkygolay(n, 2, 7, x.data(), out.data());
        moving_mean(n, 5, x.data(), out.data());
    });
    expect_no_heap("polynomials", [&] {
        double a, b, c, d;
        polyfit1(n, x.data(), y.data(), &a, &b);
        polynomial_coefficients_3(x.data(), y.data(), &a, &b, &c, &d);
    });
    // Created outside the counted part, since the vector takes its own memory from the heap.
    std::vector<uint32_t> flags(n, 0);
    expect_no_heap("outlier tests", [&] {
        find_outliers_z_score(n, x.data(), flags.data());
        find_outliers_median(n, x.data(), flags.data());
        find_outliers_gesd(200, x.data(), flags.data());
        r = t_ppf(57);
    });
    expect_no_heap("byte scrambling", [&] { xor_cipher_d(x.data(), 3, 100, "key"); });
    expect_no_heap("output record and printing", [&] {
        // All storage the records point to lives on the stack, so building them inside the counted
        // part adds no allocation.
        uint32_t pixels = 4, constituents = 2, count = 0, errors[ORVANE_ERROR_CAPACITY] = {};
        unsigned char flag_bytes[ORVANE_FLAG_BYTES] = {};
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
        // Entered after initialisation, together with the count, so that print_errors has one code
        // to print.
        errors[0] = 10120;
        count = 1;
        // Printing happens while counting is on, which works only because the earlier message
        // already made stdout set up its buffer.
        print_errors(&output);
        print_vector(3, x.data());
    });

    // The exit status carries the result, as there is no framework to report it; all groups run
    // before this, so each failure is listed.
    if (failures != 0) {
        std::printf("%d check(s) allocated heap memory\n", failures);
        return 1;
    }
    return 0;
}
