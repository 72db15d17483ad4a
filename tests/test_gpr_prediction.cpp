// GPR prediction through the public results: calibrations trained by
// scikit-learn reproduce its predictions, unknown names predict NaN, and the
// stack a prediction takes does not grow with the training set.
#if defined(_WIN32)
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"
#include "gpr_fixtures.h"

#include "data/gpr_models.inc"

using fixtures::NaN;
using fixtures::close_to;
using fixtures::output_record;
using fixtures::same_bits;
using gpr_fixtures::calibration_record;
using gpr_fixtures::model_values;

namespace {

// A trained model in the records' layout. Both slopes and both intercepts
// carry scikit-learn's output scaling, so the milligram and the percentage
// paths both report its prediction.
model_values trained_model(const gpr_refs::model &r) {
    const gpr_refs::form &f = gpr_refs::forms[r.form];
    model_values m;
    m.input_count = gpr_refs::input_count;
    m.training_count = gpr_refs::training_count;
    m.feature_count = f.feature_count;
    m.shared_training_inputs = f.training_inputs;
    m.kernel = r.kernel;
    m.basis_function = r.basis;
    m.basis_count = 1;
    auto &p = m.preprocessing;
    p.derivative = f.derivative_order != 0 ? 1 : 0;
    p.derivative_order = f.derivative_order;
    p.baseline_removal = f.baseline_removal;
    p.standardisation = f.standardisation;
    p.unit_length = f.unit_length;
    p.projection = f.projection;
    p.window_start = f.window_start;
    p.window_end = f.window_end;
    p.projection_input_count = f.projection_input_count;
    if (f.projection == 1) {
        const std::size_t values = std::size_t{f.projection_input_count} * f.feature_count;
        p.projection_loadings.assign(f.projection_loadings, f.projection_loadings + values);
        p.projection_center.assign(f.projection_center,
                                   f.projection_center + f.projection_input_count);
    }
    for (const gpr_refs::target &t : r.targets) {
        gpr_fixtures::target_values v;
        v.name = t.name;
        v.alpha.assign(t.alpha, t.alpha + gpr_refs::training_count);
        v.beta = {t.beta0};
        v.kernel_parameters.assign(t.kernel_parameters, t.kernel_parameters + t.parameter_count);
        v.milligram_slope = v.percentage_slope = t.slope;
        v.milligram_intercept = v.percentage_intercept = t.intercept;
        m.targets.push_back(std::move(v));
    }
    return m;
}

const double *test_spectrum(std::uint32_t s) {
    return gpr_refs::test_spectra + std::size_t{s} * gpr_refs::input_count;
}

}  // namespace

TEST(GprPrediction, TrainedModelsReproduceScikitLearn) {
    for (const gpr_refs::model &r : gpr_refs::models) {
        SCOPED_TRACE(std::string(r.kernel) + ", basis " + r.basis + ", features " +
                     gpr_refs::forms[r.form].name);
        calibration_record total;
        total.total_models.push_back(trained_model(r));
        calibration_record constituents;
        constituents.domain = "percentage";
        constituents.constituent_models.push_back(trained_model(r));
        for (std::uint32_t s = 0; s < gpr_refs::test_count; ++s) {
            std::vector<double> spectrum(test_spectrum(s), test_spectrum(s) + gpr_refs::input_count);
            output_record out(0, 4);
            calculate_total_milligrams_gpr(total.get(), spectrum.data(), out.get());
            // Total models use their first target: protein here.
            EXPECT_TRUE(close_to(out.total_milligrams, r.targets[0].expected[s], 1e-9));

            out.total_milligrams = 1000.0;
            calculate_percentage_domain_gpr(constituents.get(), spectrum.data(), out.get());
            EXPECT_TRUE(close_to(out.percentages[0], r.targets[0].expected[s], 1e-9));
            EXPECT_TRUE(close_to(out.percentages[1], r.targets[1].expected[s], 1e-9));

            // Every model preprocessed a copy.
            EXPECT_EQ(0, std::memcmp(spectrum.data(), test_spectrum(s),
                                     sizeof(double) * gpr_refs::input_count));
        }
    }
}

// A kernel or basis text that names nothing predicts NaN: the total of such
// a model, and the protein of such a constituent model.
TEST(GprPrediction, UnknownKernelOrBasisPredictsNaN) {
    struct row {
        const char *kernel;
        const char *basis;
    };
    const row rows[] = {{"SquaredExponential", "none"}, {"squaredexponential ", "none"},
                        {"", "constant"},                 {"matern32", "Constant"},
                        {"matern32", "quadratic"},        {"matern32", ""}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::string("kernel '") + r.kernel + "', basis '" + r.basis + "'");
        calibration_record cal;
        model_values m = gpr_fixtures::random_model(8, 2, 6, 5, "matern32", {"protein", "moisture"}, 3);
        m.kernel = r.kernel;
        m.basis_function = r.basis;
        m.basis_count = 1;
        for (auto &t : m.targets) t.beta = {0.5};
        cal.total_models.push_back(m);
        cal.constituent_models.push_back(m);
        cal.domain = "percentage";
        const std::vector<double> spectrum(8, 0.25);
        output_record out(0, 4);
        calculate_total_milligrams_gpr(cal.get(), spectrum.data(), out.get());
        EXPECT_TRUE(std::isnan(out.total_milligrams));
        out.total_milligrams = 1000.0;
        calculate_percentage_domain_gpr(cal.get(), spectrum.data(), out.get());
        EXPECT_TRUE(std::isnan(out.percentages[0]));
    }
}

// ---- stack use -------------------------------------------------------------

namespace {

constexpr std::size_t stack_bytes = 256 * 1024;
constexpr unsigned char paint = 0xA5;

struct stack_run {
    calibration_record *cal;
    const double *spectrum;
    double total = 0.0;
    std::array<double, 4> percentages{}, milligrams{};
};

void *run_results(void *arg) {
    auto *run = static_cast<stack_run *>(arg);
    output_record out(0, 4);
    gpr_calibration *cal = run->cal->get();
    calculate_total_milligrams_gpr(cal, run->spectrum, out.get());
    calculate_milligram_domain_gpr(cal, run->spectrum, out.get());
    run->total = out.total_milligrams;
    std::copy(out.percentages.begin(), out.percentages.end(), run->percentages.begin());
    std::copy(out.milligrams.begin(), out.milligrams.end(), run->milligrams.begin());
    return nullptr;
}

#if defined(_WIN32)
// Windows commits a thread's stack page by page as it grows down, so the
// stack is painted from inside the thread: from below the painting frame
// down to the end of the thread's 256 KiB reservation (less a margin for the
// guard pages), in descending order so that each page is committed first.
constexpr std::size_t guard_margin = 16 * 1024;

struct painted_run {
    stack_run *run;
    std::size_t used = 0;
};

__attribute__((noinline)) void paint_down(unsigned char *top, unsigned char *bottom) {
    for (volatile unsigned char *p = top; p >= bottom; --p) *p = paint;
}

DWORD WINAPI run_painted(void *arg) {
    auto *painted = static_cast<painted_run *>(arg);
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const ULONG_PTR frame = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
    unsigned char *const top = reinterpret_cast<unsigned char *>(frame - 4096);
    unsigned char *const bottom = reinterpret_cast<unsigned char *>(low) + guard_margin;
    paint_down(top, bottom);
    run_results(painted->run);
    const volatile unsigned char *p = bottom;
    while (p < top && *p == paint) ++p;
    painted->used = static_cast<std::size_t>(high - reinterpret_cast<ULONG_PTR>(p));
    return 0;
}

// Runs the results on a thread with a 256 KiB stack; returns how much of it
// was used.
std::size_t stack_used_by(stack_run &run) {
    painted_run painted{&run};
    HANDLE thread = CreateThread(nullptr, stack_bytes, run_painted, &painted,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(thread, nullptr);
    if (thread == nullptr) return stack_bytes;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return painted.used;
}
#else
// Bytes of the stack that were written, counted from the low end up to the
// first byte that lost its paint (the stack grows down).
__attribute__((no_sanitize_address)) std::size_t used_bytes(const unsigned char *stack) {
    std::size_t untouched = 0;
    while (untouched < stack_bytes && stack[untouched] == paint) ++untouched;
    return stack_bytes - untouched;
}

// Runs the results on a thread with a painted 256 KiB stack; returns how
// much of it was used.
std::size_t stack_used_by(stack_run &run) {
    void *memory = nullptr;
    EXPECT_EQ(0, posix_memalign(&memory, 4096, stack_bytes));
    std::memset(memory, paint, stack_bytes);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(0, pthread_attr_setstack(&attr, memory, stack_bytes));
    pthread_t thread;
    EXPECT_EQ(0, pthread_create(&thread, &attr, run_results, &run));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const std::size_t used = used_bytes(static_cast<unsigned char *>(memory));
    std::free(memory);
    return used;
}

#endif

// One total model and three constituent models of N training vectors of 256
// features (shared), on a spectrum of 300 values with a first derivative.
void fill_large(calibration_record &cal, std::uint32_t N, std::vector<double> &training) {
    constexpr std::uint32_t d = 256;
    model_values base = gpr_fixtures::random_model(300, 20, 20 + d - 1, 1, "ardmatern52",
                                                   {"protein", "moisture", "oil"}, 11);
    base.preprocessing.derivative = 1;
    base.preprocessing.derivative_order = 1;
    base.training_count = N;
    base.training_inputs.clear();
    std::uint64_t state = 5;
    training.resize(std::size_t{N} * d);
    for (double &v : training) v = gpr_fixtures::pseudo_random(state) * 0.01;
    base.shared_training_inputs = training.data();
    for (auto &t : base.targets) {
        t.alpha.resize(N);
        for (double &v : t.alpha) v = gpr_fixtures::pseudo_random(state) * 0.01;
    }
    base.targets[0].milligram_slope = 1000.0;
    cal.total_models.push_back(base);
    for (int m = 0; m < 3; ++m) {
        cal.constituent_models.push_back(base);
        cal.constituent_models.back().kernel = m == 1 ? "squaredexponential" : "ardmatern52";
        for (auto &t : cal.constituent_models.back().targets) t.milligram_slope = 100.0 + m;
    }
    cal.constituent_models[1].targets[0].kernel_parameters = {128.0, 1.0};
    cal.constituent_models[1].targets[1].kernel_parameters = {128.0, 1.0};
    cal.constituent_models[1].targets[2].kernel_parameters = {128.0, 1.0};
}

}  // namespace

TEST(GprPrediction, StackDoesNotGrowWithTheTrainingSet) {
    std::vector<double> spectrum(300);
    for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = 0.001 * double(i * i % 97);

    std::vector<double> small_training, large_training;
    calibration_record small, large;
    fill_large(small, 1000, small_training);
    fill_large(large, 10000, large_training);

    stack_run on_small{&small, spectrum.data()};
    stack_run on_large{&large, spectrum.data()};
    const std::size_t used_small = stack_used_by(on_small);
    const std::size_t used_large = stack_used_by(on_large);
    EXPECT_LT(used_large, stack_bytes / 2);
    EXPECT_LE(used_large, used_small + 256) << "small " << used_small << ", large " << used_large;

    // The same bits as on the main thread.
    stack_run on_main{&large, spectrum.data()};
    run_results(&on_main);
    EXPECT_TRUE(std::isfinite(on_main.total));
    EXPECT_TRUE(same_bits(on_large.total, on_main.total));
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(std::isfinite(on_main.percentages[c]));
        EXPECT_TRUE(same_bits(on_large.percentages[c], on_main.percentages[c]));
        EXPECT_TRUE(same_bits(on_large.milligrams[c], on_main.milligrams[c]));
    }
}
