// Results do not depend on the precision mode a host leaves the x87 unit in
// (64 bits after a MinGW start-up, 53 bits before any start-up code or
// after _fpreset in some runtimes), and they are the same bits on every
// platform: the library computes in SSE2 doubles with its own exp, log and
// pow, never with the platform's (which on Windows use the x87 unit).
//
// The inputs are made here from integer noise and basic operations only, so
// that they are the same bits on every platform too; the library runs with
// the mode set, everything else with the start-up mode.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"

namespace {

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::noise;
using fixtures::output_record;
using gpr_fixtures::calibration_record;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
std::uint16_t x87_control_word() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void set_x87_control_word(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
#define ORVANE_HAVE_X87 1
#endif

// Precision control, bits 8 and 9 of the control word.
constexpr std::uint16_t precision_mask = 0x0300;
constexpr std::uint16_t precision_53_bits = 0x0200;
constexpr std::uint16_t precision_64_bits = 0x0300;

// A bump of height 1 at centre c of width w, without exp.
double bump(double x, double c, double w) {
    const double u = (x - c) / w;
    return 1.0 / (1.0 + u * u);
}

// Every input of the library calls below; built once, outside the modes.
struct inputs {
    static constexpr std::uint32_t d = 16;
    std::vector<double> a, b;  // 8 pairs of feature vectors of d
    std::vector<std::vector<double>> thetas;  // per kernel of gpr_fixtures::kernels
    std::vector<double> spectrum;
    calibration_record gpr, run_gpr;
    std::unique_ptr<measurement_record> run;
    limits_record limits;
};

void fill_models(calibration_record &cal, std::uint32_t n, std::uint32_t first,
                 std::uint32_t last, std::uint64_t seed) {
    cal.max_feature_count = n;
    gpr_fixtures::model_values total =
        gpr_fixtures::random_model(n, first, last, 40, "squaredexponential", {"total"}, seed);
    total.targets[0].milligram_slope = 400.0;
    total.targets[0].milligram_intercept = 3000.0;
    cal.total_models = {total};
    cal.constituent_models = {gpr_fixtures::random_model(n, first, last, 40, "ardmatern52",
                                                         {"protein", "moisture", "oil"}, seed + 1)};
    for (auto &t : cal.constituent_models[0].targets) t.milligram_slope = 60.0;
    cal.get();
}

std::unique_ptr<inputs> make_inputs() {
    auto in = std::make_unique<inputs>();
    const std::uint32_t d = inputs::d;
    for (std::uint64_t i = 0; i < 8 * d; ++i) {
        in->a.push_back(0.5 + 0.5 * noise(11, i));
        in->b.push_back(0.5 + 0.5 * noise(12, i) * (1.0 + static_cast<double>(i % 5)));
    }
    for (const gpr_fixtures::named_kernel &k : gpr_fixtures::kernels) {
        in->thetas.push_back(gpr_fixtures::kernel_parameters_for(k.name, d, 0.7, 1.3, 0.6));
        if (k.ard) {
            for (std::uint32_t f = 0; f < d; ++f) in->thetas.back()[f] = 0.4 + 0.05 * f;
        }
    }

    // A GPR prediction on a spectrum of 100 values.
    const std::uint32_t n = 100;
    for (std::uint32_t p = 0; p < n; ++p) {
        in->spectrum.push_back(0.3 + 0.2 * bump(p, 35.0, 9.0) + 0.01 * noise(13, p));
    }
    fill_models(in->gpr, n, 11, 80, 21);

    // A whole run: 64 pixels, 6 sample scans, 4 reference scans.
    const std::uint32_t pixels = 64, scans = 6, references = 4;
    in->run = std::make_unique<measurement_record>(pixels, scans, references);
    measurement_record &r = *in->run;
    for (std::uint32_t k = 0; k < references; ++k) {
        for (std::uint32_t p = 0; p < pixels; ++p) {
            const double x = static_cast<double>(p) / (pixels - 1);
            const std::uint64_t i = static_cast<std::uint64_t>(k) * pixels + p;
            r.scan(r.dark_scans, k)[p] = 400.0 + 60.0 * x + 5.0 * noise(14, i);
            r.scan(r.reference_scans, k)[p] =
                12000.0 + 24000.0 * bump(x, 0.45, 0.3) + 20.0 * noise(15, i);
        }
    }
    for (std::uint32_t p = 0; p < pixels; ++p) {
        double dark = 0.0, white = 0.0;
        for (std::uint32_t k = 0; k < references; ++k) {
            dark = dark + r.scan(r.dark_scans, k)[p];
            white = white + r.scan(r.reference_scans, k)[p];
        }
        r.dark_spectrum[p] = dark / references;
        r.reference_spectrum[p] = white / references;
    }
    for (std::uint32_t k = 0; k < scans; ++k) {
        const double brightness = 1.0 + 0.001 * noise(16, k);
        for (std::uint32_t p = 0; p < pixels; ++p) {
            const double x = static_cast<double>(p) / (pixels - 1);
            const double absorbance = 0.1 + 0.15 * bump(x, 0.2, 0.08) + 0.2 * bump(x, 0.4, 0.08) +
                                      0.25 * bump(x, 0.6, 0.08) + 0.1 * bump(x, 0.8, 0.08);
            const double light = r.reference_spectrum[p] - r.dark_spectrum[p];
            r.scan(r.sample_scans, k)[p] =
                r.dark_spectrum[p] + light * brightness / (1.0 + absorbance) +
                15.0 * noise(17, static_cast<std::uint64_t>(k) * pixels + p);
        }
    }
    for (std::uint32_t p = 0; p < pixels; ++p) {
        r.calibration_axis[p] = r.pixel_axis[0] + 1.0 + (124.0) * p / (pixels - 1);
    }
    r.smoothing_lambda = 0.95;
    fill_models(in->run_gpr, pixels, r.first_pixel, r.last_pixel, 31);
    r.method = "gpr";
    r.gpr = in->run_gpr.get();
    r.get();
    return in;
}

// One named result.
struct result {
    std::string name;
    double value;
};

// Calls the library: kernels, t_ppf, a GPR prediction and a whole run.
std::vector<result> compute(inputs &in) {
    std::vector<result> out;
    const std::uint32_t d = inputs::d;
    for (std::size_t k = 0; k < 10; ++k) {
        const gpr_fixtures::named_kernel &kernel = gpr_fixtures::kernels[k];
        for (std::uint32_t pair = 0; pair < 8; ++pair) {
            out.push_back({std::string(kernel.name) + "[" + std::to_string(pair) + "]",
                           kernel.fn(d, in.thetas[k].data(), in.a.data() + pair * d,
                                     in.b.data() + pair * d)});
        }
    }
    for (std::int32_t m : {3, 10, 57, 200, 201, 250, 1000, 4093, 100000, 2000000000}) {
        out.push_back({"t_ppf(" + std::to_string(m) + ")", t_ppf(m)});
    }

    output_record prediction(0, 4);
    calculate_total_milligrams_gpr(in.gpr.get(), in.spectrum.data(), prediction.get());
    calculate_milligram_domain_gpr(in.gpr.get(), in.spectrum.data(), prediction.get());
    out.push_back({"prediction total", prediction.total_milligrams});
    for (int c = 0; c < 4; ++c) {
        out.push_back({"prediction milligrams " + std::to_string(c), prediction.milligrams[c]});
        out.push_back({"prediction percentage " + std::to_string(c), prediction.percentages[c]});
    }

    output_record run(in.run->pixel_count, 4);
    run_calculate(in.run->get(), run.get(), in.limits.get());
    out.push_back({"run total", run.total_milligrams});
    out.push_back({"run flow rate", run.flow_rate});
    out.push_back({"run accepted", run.accepted_scan_percentage});
    for (int c = 0; c < 4; ++c) {
        out.push_back({"run milligrams " + std::to_string(c), run.milligrams[c]});
        out.push_back({"run percentage " + std::to_string(c), run.percentages[c]});
    }
    for (std::uint32_t p = 0; p < in.run->pixel_count; p += 9) {
        out.push_back({"run spectrum " + std::to_string(p), run.sample_spectrum[p]});
    }
    return out;
}

#if defined(ORVANE_HAVE_X87)
std::vector<result> compute_at(inputs &in, std::uint16_t precision) {
    const std::uint16_t saved = x87_control_word();
    set_x87_control_word(static_cast<std::uint16_t>((saved & ~precision_mask) | precision));
    const std::uint16_t in_effect = x87_control_word();
    std::vector<result> out = compute(in);
    set_x87_control_word(saved);
    EXPECT_EQ(in_effect & precision_mask, precision);
    return out;
}
#endif

// FNV-1a over the bits of every result, in order.
std::uint64_t digest(const std::vector<result> &results) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const result &r : results) {
        const std::uint64_t bits = fixtures::bits_of(r.value);
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

std::string listing(const std::vector<result> &results) {
    std::string text;
    for (const result &r : results) {
        char bits[32];
        std::snprintf(bits, sizeof bits, "0x%016llx",
                      static_cast<unsigned long long>(fixtures::bits_of(r.value)));
        text += r.name + " " + bits + " " + fixtures::hex(r.value) + "\n";
    }
    return text;
}

}  // namespace

#if defined(ORVANE_HAVE_X87)
TEST(X87Precision, ResultsAreTheSameAt53And64Bits) {
    auto in = make_inputs();
    const std::vector<result> start = compute(*in);
    const std::vector<result> at53 = compute_at(*in, precision_53_bits);
    const std::vector<result> at64 = compute_at(*in, precision_64_bits);
    ASSERT_EQ(at53.size(), start.size());
    ASSERT_EQ(at64.size(), start.size());
    for (std::size_t i = 0; i < start.size(); ++i) {
        EXPECT_TRUE(fixtures::same_bits(at53[i].value, start[i].value)) << start[i].name;
        EXPECT_TRUE(fixtures::same_bits(at64[i].value, start[i].value)) << start[i].name;
    }
}
#endif

// The bits every platform gives (recorded on Linux); a change that moves one
// must be intended: the listing on failure shows every result.
TEST(X87Precision, ResultsAreTheSameBitsOnEveryPlatform) {
    auto in = make_inputs();
    const std::vector<result> results = compute(*in);
    ASSERT_EQ(results.size(), 10u * 8u + 10u + 9u + 11u + 8u);
    // A few of them by value, the rest through the digest.
    const struct {
        std::size_t index;
        std::uint64_t bits;
    } pinned[] = {
        {0, 0x3f03d82b5677d12full},        // squaredexponential[0]
        {80 + 6, 0x40104c7381409bf8ull},   // t_ppf(1000)
        {90, 0x40b4a5513b71781aull},       // prediction total
        {99 + 4, 0x40436d29c8209696ull},   // run percentage 0
    };
    for (const auto &p : pinned) {
        EXPECT_EQ(fixtures::bits_of(results[p.index].value), p.bits)
            << results[p.index].name << " " << fixtures::hex(results[p.index].value);
    }
    EXPECT_EQ(digest(results), 0x2113eda9a15c0128ull) << listing(results);
}
