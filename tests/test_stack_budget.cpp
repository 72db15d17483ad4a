// The stack budget of the entry points: each entry runs on a thread whose
// stack the test owns, just above the budget the header states for the
// record's sizes, with a guard page below it. The stack is painted first,
// so the test sees how deep the entry went; an entry that needs more than
// its budget fails the comparison, and one that needs more than the whole
// stack stops at the guard page.
//
// On Windows the thread's stack is a CreateThread reservation of that size,
// as a host's thread gets it, painted from inside the thread.
//
// Sanitizers inflate every frame: the test runs in the plain builds only.
// ORVANE_STACK_REPORT=1 prints the budget and the stack used of each case.
#if defined(_WIN32)
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_STACK_SKIP "sanitizers inflate the frames"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ORVANE_STACK_SKIP "sanitizers inflate the frames"
#endif
#endif
#if !defined(ORVANE_STACK_SKIP) && !defined(_WIN32) && !__has_include(<sys/mman.h>)
#define ORVANE_STACK_SKIP "needs mmap and a thread on a stack of its own"
#endif

#if !defined(ORVANE_STACK_SKIP) && !defined(_WIN32)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"
#include "orvane.h"
#include "side_fixtures.h"

#ifdef ORVANE_STACK_SKIP
TEST(StackBudget, PipelinesStayWithinTheStatedBudget) { GTEST_SKIP() << ORVANE_STACK_SKIP; }
TEST(StackBudget, SideEntriesStayWithinTheStatedBudget) { GTEST_SKIP() << ORVANE_STACK_SKIP; }
#else

namespace {

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::output_record;

// ---- The budgets, as the table in orvane.h states them ---------------------

// The fixed part: the frames of the deepest call chain of any entry, with
// room for frames to grow.
constexpr std::size_t frame_bytes = 32 * 1024;

struct sizes {
    std::size_t n = 0;        // pixels
    std::size_t m = 0;        // sample scans
    std::size_t r = 0;        // reference scans
    std::size_t c = 0;        // constituents
    std::size_t h = 0;        // stored spectra
    std::size_t d = 0;        // features of the largest GPR model
    std::size_t models = 0;   // models of the larger GPR model array
    std::size_t g = 0;        // groups of the noise diagnostic
    std::size_t count = 0;    // measurements of a series or batch
    std::size_t rows = 0;     // rows of the running-average history
    std::size_t lookback = 0; // auto-stop look-back
};

std::size_t budget_run_test_reference(const sizes &s) { return frame_bytes + 8 * (s.n + 2 * s.r); }
// The scans resample up to 8 at a time; their working storage is bounded by
// a constant up to 1024 pixels and grows with n beyond.
constexpr std::size_t lane_bytes = 96 * 1024;
std::size_t budget_run_calculate(const sizes &s) {
    return frame_bytes + 8 * (16 * s.n + 2 * s.h + 10 * s.d + 4 * s.models + 8 * s.c) + s.m +
           lane_bytes;
}
std::size_t budget_spectrum_level(const sizes &s) { return frame_bytes + 8 * s.n; }
std::size_t budget_noise_level(const sizes &s) { return frame_bytes + 8 * (2 * s.g * s.n + 3 * s.n); }
std::size_t budget_run_average(const sizes &s) { return frame_bytes + 16 * s.rows; }
std::size_t budget_series(const sizes &s) { return frame_bytes + 36 * s.count; }
std::size_t budget_autostop(const sizes &s) { return frame_bytes + 8 * (s.lookback + 59); }
std::size_t budget_fixed(const sizes &) { return frame_bytes; }

// ---- Running on a stack of known size ---------------------------------------

constexpr unsigned char paint = 0xa5;

struct stack_run {
    bool ran = false;
    std::size_t used = 0;  // bytes below the first frame of the thread
};

struct thread_start {
    const std::function<void()> *fn;
    const unsigned char *first_frame = nullptr;
};

#if defined(_WIN32)
// Windows commits a stack page by page as it grows down, behind a guard
// page: the thread paints its own stack from below its first frame down to
// the end of the reservation (less a margin for the guard pages), in
// descending order so that each page is committed first.
constexpr std::size_t guard_margin = 16 * 1024;

struct painted_start {
    const std::function<void()> *fn;
    const unsigned char *first_frame = nullptr;
    const unsigned char *lowest = nullptr;
    std::size_t above_first_frame = 0;
};

__attribute__((noinline)) void paint_down(unsigned char *top, unsigned char *bottom) {
    for (volatile unsigned char *p = top; p >= bottom; --p) *p = paint;
}

DWORD WINAPI painted_body(void *argument) {
    auto *start = static_cast<painted_start *>(argument);
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    auto *frame = static_cast<unsigned char *>(__builtin_frame_address(0));
    unsigned char *const top = frame - 4096;
    unsigned char *const bottom = reinterpret_cast<unsigned char *>(low) + guard_margin;
    start->first_frame = frame;
    start->above_first_frame = static_cast<std::size_t>(high - reinterpret_cast<ULONG_PTR>(frame));
    if (bottom < top) paint_down(top, bottom);
    (*start->fn)();
    const volatile unsigned char *p = bottom;
    while (p < top && *p == paint) ++p;
    start->lowest = const_cast<const unsigned char *>(p);
    return 0;
}

// Runs fn on a thread whose stack reservation is `bytes`.
stack_run run_on_owned_stack(std::size_t bytes, const std::function<void()> &fn) {
    stack_run result;
    painted_start start{&fn};
    HANDLE thread = CreateThread(nullptr, bytes, painted_body, &start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return result;
    DWORD status = 1;
    const bool ok = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeThread(thread, &status) != 0 && status == 0;
    CloseHandle(thread);
    if (ok && start.lowest != nullptr) {
        result.ran = true;
        result.used = static_cast<std::size_t>(start.first_frame - start.lowest);
    }
    return result;
}

// What the reservation holds beyond the entry's part: the thread's own part
// above its first frame, the guard pages at the low end, and two pages for
// the calls between the first frame and the entry.
std::size_t thread_overhead() {
    static const std::size_t overhead = [] {
        const std::function<void()> nothing = [] {};
        painted_start start{&nothing};
        HANDLE thread = CreateThread(nullptr, 1 << 20, painted_body, &start,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        std::size_t above = 64 * 1024;
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            above = start.above_first_frame;
        }
        return above + guard_margin + 2 * 4096;
    }();
    return overhead;
}
#else
void *thread_body(void *argument) {
    auto *start = static_cast<thread_start *>(argument);
    start->first_frame = static_cast<const unsigned char *>(__builtin_frame_address(0));
    (*start->fn)();
    return nullptr;
}

// Runs fn on a thread with a painted stack of `bytes` (rounded up to whole
// pages) above a guard page.
stack_run run_on_owned_stack(std::size_t bytes, const std::function<void()> &fn) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    bytes = (bytes + page - 1) / page * page;
    stack_run result;
    void *mapping = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return result;
    auto *base = static_cast<unsigned char *>(mapping);
    unsigned char *stack = base + page;
    if (mprotect(base, page, PROT_NONE) == 0) {
        std::memset(stack, paint, bytes);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        thread_start start{&fn};
        pthread_t thread;
        if (pthread_attr_setstack(&attributes, stack, bytes) == 0 &&
            pthread_create(&thread, &attributes, thread_body, &start) == 0 &&
            pthread_join(thread, nullptr) == 0) {
            const unsigned char *lowest = stack;
            while (lowest < start.first_frame && *lowest == paint) ++lowest;
            result.ran = true;
            result.used = static_cast<std::size_t>(start.first_frame - lowest);
        }
        pthread_attr_destroy(&attributes);
    }
    munmap(mapping, bytes + page);
    return result;
}

// What the thread itself takes above its first frame (its descriptor and
// thread-local storage live at the top of a stack the caller provides), and
// what calling through std::function takes: measured once on an empty call.
std::size_t thread_overhead() {
    static const std::size_t overhead = [] {
        constexpr std::size_t probe = 1 << 20;
        std::size_t top_used = 0;
        const std::function<void()> nothing = [] {};
        // The thread's own part is what the stack holds above the first
        // frame; find it from where the first frame lies.
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *mapping = mmap(nullptr, probe, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return std::size_t{64 * 1024};
        auto *stack = static_cast<unsigned char *>(mapping);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        thread_start start{&nothing};
        pthread_t thread;
        if (pthread_attr_setstack(&attributes, stack, probe) == 0 &&
            pthread_create(&thread, &attributes, thread_body, &start) == 0 &&
            pthread_join(thread, nullptr) == 0) {
            top_used = static_cast<std::size_t>(stack + probe - start.first_frame);
        }
        pthread_attr_destroy(&attributes);
        munmap(mapping, probe);
        // Two pages for the calls between the first frame and the entry.
        return top_used + 2 * page;
    }();
    return overhead;
}
#endif

bool report() {
    const char *v = std::getenv("ORVANE_STACK_REPORT");
    return v != nullptr && v[0] == '1';
}

// Runs `entry` on a stack of its budget plus the thread's own part; the
// entry must have used no more than the budget.
void expect_within_budget(const std::string &name, std::size_t budget,
                          const std::function<void()> &entry) {
    const stack_run run = run_on_owned_stack(budget + thread_overhead(), entry);
    ASSERT_TRUE(run.ran) << name << ": the thread could not run";
    EXPECT_LE(run.used, budget) << name << " used " << run.used << " bytes of stack, budget "
                                << budget;
    if (report()) {
        std::printf("  %-46s budget %8zu  used %8zu bytes\n", name.c_str(), budget, run.used);
    }
}

// ---- Records of given sizes -------------------------------------------------

// A sample of n pixels and m scans that reaches every stage: the shape
// screening over `points` window points, per-scan results, and the
// blockage test over h stored spectra.
std::unique_ptr<measurement_record> large_sample(std::size_t n, std::size_t m, std::size_t h,
                                                 limits_record &limits) {
    auto rec = fixtures::sample_measurement(static_cast<std::uint32_t>(n),
                                            static_cast<std::uint32_t>(m));
    rec->scan_results_enabled = 1;
    rec->blockage_mode = 1;
    rec->stored_count = static_cast<std::uint32_t>(h);
    rec->stored_spectra.assign(h * n, 0.0);
    for (std::size_t p = 0; p < n; ++p) {
        rec->current_spectrum[p] = fixtures::lamp_level(static_cast<std::uint32_t>(p),
                                                        static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < h; ++i) {
            rec->stored_spectra[i * n + p] = rec->current_spectrum[p] * (1.0 + 0.001 * i);
        }
    }
    const std::size_t points = (rec->window_pixel_count - 1) / 2 + 1;
    limits.mahalanobis_screening = 1;
    limits.mahalanobis_mean.assign(points, 0.5);
    limits.mahalanobis_inverse_covariance.assign(points * points, 0.0);
    for (std::size_t i = 0; i < points; ++i) {
        limits.mahalanobis_inverse_covariance[i * points + i] = 1.0;
    }
    limits.blockage_similarity_spread_limit = 1.0;
    rec->get();
    return rec;
}

// A GPR calibration of `total` total and `constituent` constituent models,
// each of N training vectors of d features (a window of the n-pixel
// spectrum) with the first derivative taken.
void gpr_calibration_of(gpr_fixtures::calibration_record &calibration, std::size_t n,
                        std::size_t total, std::size_t constituent, std::size_t N, std::size_t d) {
    const auto first = static_cast<std::uint32_t>(std::min<std::size_t>(2, n));
    const auto last = static_cast<std::uint32_t>(std::min(n, first + d - 1));
    for (std::size_t i = 0; i < total; ++i) {
        auto model = gpr_fixtures::random_model(static_cast<std::uint32_t>(n), first, last,
                                                static_cast<std::uint32_t>(N),
                                                "ardmatern52", {"total"}, 11 + i);
        model.preprocessing.derivative = 1;
        model.preprocessing.derivative_order = 1;
        calibration.total_models.push_back(std::move(model));
    }
    for (std::size_t i = 0; i < constituent; ++i) {
        auto model = gpr_fixtures::random_model(
            static_cast<std::uint32_t>(n), first, last, static_cast<std::uint32_t>(N),
            "squaredexponential", {"protein", "moisture", "carbohydrate", "oil"}, 31 + i);
        model.preprocessing.derivative = 1;
        model.preprocessing.derivative_order = 2;
        calibration.constituent_models.push_back(std::move(model));
    }
    calibration.max_feature_count = static_cast<std::uint32_t>(d);
}

struct pipeline_case {
    const char *name;
    sizes s;
    std::size_t training = 0;
};

}  // namespace

TEST(StackBudget, PipelinesStayWithinTheStatedBudget) {
    // Small records, the typical instrument sizes (256 and 1024 pixels, 100
    // scans, 100 stored spectra, GPR models of 2000 training vectors of 64
    // features), and a large one.
    const pipeline_case cases[] = {
        {"small", {16, 3, 2, 4, 2, 8, 3}, 12},
        {"256 pixels", {256, 100, 10, 4, 100, 64, 5}, 2000},
        {"1024 pixels", {1024, 100, 10, 4, 100, 64, 5}, 2000},
        {"4096 pixels", {4096, 200, 10, 4, 256, 512, 8}, 64},
    };
    if (report()) std::printf("\n");
    for (const pipeline_case &k : cases) {
        const sizes &s = k.s;
        {
            auto rec = fixtures::reference_measurement(static_cast<std::uint32_t>(s.n),
                                                       static_cast<std::uint32_t>(s.r));
            limits_record limits;
            output_record out(static_cast<std::uint32_t>(s.n), 4);
            expect_within_budget(std::string("run_test_reference, ") + k.name,
                                 budget_run_test_reference(s),
                                 [&] { run_test_reference(rec->get(), out.get(), limits.get()); });
        }
        {
            limits_record limits;
            auto rec = large_sample(s.n, s.m, s.h, limits);
            output_record out(static_cast<std::uint32_t>(s.n), 4, static_cast<std::uint32_t>(s.m));
            expect_within_budget(std::string("run_calculate sbc, ") + k.name,
                                 budget_run_calculate(s),
                                 [&] { run_calculate(rec->get(), out.get(), limits.get()); });
        }
        {
            limits_record limits;
            auto rec = large_sample(s.n, s.m, s.h, limits);
            gpr_fixtures::calibration_record calibration;
            gpr_calibration_of(calibration, s.n, 3, s.models, k.training, s.d);
            rec->method = "gpr";
            rec->gpr = calibration.get();
            limits.milligrams_min_limit = fixtures::NaN;
            limits.milligrams_max_limit = fixtures::NaN;
            output_record out(static_cast<std::uint32_t>(s.n), 4, static_cast<std::uint32_t>(s.m));
            expect_within_budget(std::string("run_calculate gpr, ") + k.name,
                                 budget_run_calculate(s),
                                 [&] { run_calculate(rec->get(), out.get(), limits.get()); });
            // The models were evaluated: results, and one row per scan.
            EXPECT_TRUE(std::isfinite(out.percentages[0])) << k.name;
            EXPECT_TRUE(std::isfinite(out.scan_percentages[0])) << k.name;
        }
    }
}

TEST(StackBudget, SideEntriesStayWithinTheStatedBudget) {
    struct side_case {
        const char *name;
        std::size_t n, scans, groups, count;
    };
    const side_case cases[] = {
        {"small", 16, 3, 3, 8},
        {"1024 pixels, 10 groups of 10 scans, 1000 results", 1024, 10, 10, 1000},
        {"4096 pixels, 16 groups of 4 scans, 20000 results", 4096, 4, 16, 20000},
    };
    if (report()) std::printf("\n");
    for (const side_case &k : cases) {
        sizes s;
        s.n = k.n;
        s.g = k.groups;
        s.count = k.count;
        s.rows = k.count;
        s.lookback = std::min<std::size_t>(k.count - 1, 50);
        const auto n = static_cast<std::uint32_t>(k.n);

        side_fixtures::diagnostics_record d(n);
        d.scans_per_group = static_cast<std::uint32_t>(k.scans);
        d.group_count = static_cast<std::uint32_t>(k.groups);
        for (std::size_t i = 0; i < k.scans * k.groups; ++i) {
            double *scan = d.scan(static_cast<std::uint32_t>(i));
            for (std::uint32_t p = 0; p < n; ++p) scan[p] = 1000.0 + p + fixtures::noise(5, i * n + p);
        }
        expect_within_budget(std::string("spectrum level, ") + k.name, budget_spectrum_level(s),
                             [&] { run_calculate_diagnostics_spectrum_level(d.in(), d.out()); });
        expect_within_budget(std::string("noise level, ") + k.name, budget_noise_level(s),
                             [&] { run_calculate_diagnostics_noise_level(d.in(), d.out()); });
        expect_within_budget(std::string("temperature, ") + k.name, budget_fixed(s),
                             [&] { run_calculate_diagnostics_temperature(d.in(), d.out()); });

        // A series of results with percentages that vary.
        side_fixtures::output_batch batch(k.count, 4);
        for (std::size_t i = 0; i < k.count; ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                batch[i].percentages[c] = 10.0 + c + fixtures::noise(7, 4 * i + c);
            }
        }
        const std::int32_t count = batch.count();
        const std::int32_t window = 5;
        for (const std::uint32_t method : {1u, 2u, 3u}) {
            expect_within_budget(std::string("run_find_outliers ") + std::to_string(method) +
                                     ", " + k.name,
                                 budget_series(s),
                                 [&] { run_find_outliers(&count, &method, &window, batch.get()); });
        }
        measurement_record sample(0, 0, 0, 4);
        side_fixtures::benchtop_record statistics(4);
        const std::uint32_t gesd = 3;
        expect_within_budget(std::string("run_benchtop_output, ") + k.name, budget_series(s), [&] {
            run_benchtop_output(&count, &gesd, &window, sample.get(), batch.get(),
                                statistics.get());
        });

        // The running average over a history of `rows` rows of 4 results.
        std::vector<double> history(s.rows * 4);
        for (std::size_t i = 0; i < history.size(); ++i) history[i] = 12.0 + fixtures::noise(9, i);
        sample.history_row_count = static_cast<std::uint32_t>(s.rows);
        limits_record limits;
        output_record averaged(0, 4);
        expect_within_budget(std::string("run_average, ") + k.name, budget_run_average(s), [&] {
            run_average(history.data(), sample.get(), averaged.get(), limits.get());
        });

        // Auto-stop and the kernel temperatures over a batch of 64-pixel
        // measurements.
        const std::size_t batch_size = std::min<std::size_t>(k.count, 200);
        side_fixtures::measurement_batch measurements(batch_size, 64);
        for (std::size_t i = 0; i < batch_size; ++i) {
            for (std::uint32_t p = 0; p < 64; ++p) {
                measurements[i].dark_spectrum[p] = 400.0;
                measurements[i].reference_spectrum[p] = 20000.0;
                measurements[i].sample_spectrum[p] = 15000.0 + fixtures::noise(3, i * 64 + p);
            }
        }
        const std::int32_t measured = static_cast<std::int32_t>(batch_size);
        const std::int32_t lookback = static_cast<std::int32_t>(std::min(s.lookback, batch_size - 1));
        s.lookback = static_cast<std::size_t>(lookback);
        expect_within_budget(std::string("run_benchtop_autostop, ") + k.name, budget_autostop(s),
                             [&] {
                                 run_benchtop_autostop(&measured, &lookback, measurements.get(),
                                                       limits.get());
                             });
        side_fixtures::output_batch outputs(batch_size, 4);
        side_fixtures::benchtop_record kernel(4);
        expect_within_budget(std::string("kernel temperature test, ") + k.name, budget_fixed(s),
                             [&] {
                                 run_benchtop_kernel_temperature_test(
                                     &measured, measurements.get(), outputs.get(), kernel.get(),
                                     limits.get());
                             });
        auto reference = fixtures::reference_measurement(16, 2);
        output_record hw(16, 4);
        expect_within_budget(std::string("run_test_hardware, ") + k.name, budget_fixed(s),
                             [&] { run_test_hardware(reference->get(), hw.get(), limits.get()); });
    }
}

#endif  // ORVANE_STACK_SKIP
