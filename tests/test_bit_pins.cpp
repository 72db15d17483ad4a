// Bit pins: whole runs of run_calculate on the two speed workloads, and the
// smoothing spline and the Mahalanobis distance on varied inputs, compared
// bit for bit with values recorded before any of the speed work. Any change
// that moves one bit of these fails here, with the case and the position.
//
// The recorded values are tests/data/bit_pins.inc. To record them anew (only
// for an intended change of results, said in its commit), run
//   ORVANE_WRITE_BIT_PINS=tests/data/bit_pins.inc orvane_tests --gtest_filter='BitPins*'
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "perf_workloads.h"

namespace {

struct pin {
    const char *name;
    std::vector<std::uint64_t> bits;
};

const std::vector<pin> recorded_pins = {
#include "data/bit_pins.inc"
};

// The values of every case, computed now.
std::map<std::string, std::vector<double>> &computed() {
    static std::map<std::string, std::vector<double>> cases;
    return cases;
}

void check_or_record(const std::string &name, const std::vector<double> &values) {
    computed()[name] = values;
    if (std::getenv("ORVANE_WRITE_BIT_PINS") != nullptr) return;
    const pin *found = nullptr;
    for (const pin &p : recorded_pins) {
        if (name == p.name) found = &p;
    }
    ASSERT_NE(found, nullptr) << "no recorded values for " << name;
    ASSERT_EQ(found->bits.size(), values.size()) << name;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (fixtures::bits_of(values[i]) != found->bits[i]) {
            if (moved++ < 5) {
                ADD_FAILURE() << name << " value " << i << ": " << fixtures::hex(values[i])
                              << " (0x" << std::hex << fixtures::bits_of(values[i])
                              << "), recorded 0x" << found->bits[i];
            }
        }
    }
    EXPECT_EQ(moved, 0u) << name << ": values that moved";
}

// Writes the recorded-values file when asked to, once every case has run.
class pin_writer : public ::testing::Environment {
public:
    void TearDown() override {
        const char *path = std::getenv("ORVANE_WRITE_BIT_PINS");
        if (path == nullptr) return;
        std::FILE *out = std::fopen(path, "w");
        ASSERT_NE(out, nullptr) << path;
        std::fprintf(out, "// Recorded by test_bit_pins.cpp (ORVANE_WRITE_BIT_PINS): the bits of\n"
                          "// every value of each case, in order.\n");
        for (const auto &[name, values] : computed()) {
            std::fprintf(out, "{\"%s\", {", name.c_str());
            for (std::size_t i = 0; i < values.size(); ++i) {
                std::fprintf(out, "%s0x%016" PRIx64 "u", i % 4 == 0 ? "\n  " : " ",
                             fixtures::bits_of(values[i]));
                if (i + 1 < values.size()) std::fputc(',', out);
            }
            std::fprintf(out, "}},\n");
        }
        std::fclose(out);
    }
};
[[maybe_unused]] const auto *const writer = ::testing::AddGlobalTestEnvironment(new pin_writer);

TEST(BitPins, RunCalculateSbcWithScreening) {
    for (const bool scan_results : {false, true}) {
        perf_workloads::sbc_workload w(scan_results);
        w.run();
        ASSERT_EQ(w.output.accepted_scan_count, perf_workloads::scans);
        check_or_record(scan_results ? "sbc_scan_results" : "sbc",
                        perf_workloads::output_values(w.output));
    }
}

TEST(BitPins, RunCalculateSbcScreeningRejects) {
    // A tight limit on the distance: some scans fail the shape screening.
    perf_workloads::sbc_workload w(true);
    w.limits.mahalanobis_limit = 5.4;
    w.run();
    EXPECT_LT(w.output.accepted_scan_count, perf_workloads::scans);
    EXPECT_GT(w.output.accepted_scan_count, 0u);
    check_or_record("sbc_rejects", perf_workloads::output_values(w.output));
}

TEST(BitPins, RunCalculateGpr) {
    for (const bool scan_results : {false, true}) {
        perf_workloads::gpr_workload w(scan_results);
        w.run();
        ASSERT_EQ(w.output.accepted_scan_count, perf_workloads::scans);
        check_or_record(scan_results ? "gpr_scan_results" : "gpr",
                        perf_workloads::output_values(w.output));
    }
}

// Axes for the spline cases: even, uneven, and with one very short step.
std::vector<double> axis(std::int32_t n, int kind, std::uint64_t seed) {
    std::vector<double> x(static_cast<std::size_t>(n));
    std::uint64_t state = seed;
    double at = 900.0;
    for (std::int32_t i = 0; i < n; ++i) {
        x[i] = at;
        const double step = kind == 0   ? 2.0
                            : kind == 1 ? 0.5 + 3.0 * gpr_fixtures::pseudo_random(state)
                                        : (i == n / 2 ? 1e-3 : 1.7);
        at = at + step;
    }
    return x;
}

// FNV-1a over the bits of every value, returned as the double with those
// bits (so that it is recorded like the values).
double bits_digest(const std::vector<double> &values) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (double v : values) {
        const std::uint64_t b = fixtures::bits_of(v);
        for (int k = 0; k < 64; k += 8) {
            h = (h ^ ((b >> k) & 0xffu)) * 0x100000001b3u;
        }
    }
    double d;
    std::memcpy(&d, &h, sizeof d);
    return d;
}

TEST(BitPins, CubicSplineSmooth) {
    std::vector<double> all;
    int count = 0;
    for (const std::int32_t n : {3, 4, 5, 8, 33, 256, 1024}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (const double lambda : {1e-3, 0.5, 0.95, 0.999999, 1.0}) {
                for (int shift = 0; shift < 4; ++shift) {
                    const std::vector<double> x = axis(n, kind, static_cast<std::uint64_t>(n) + kind);
                    std::vector<double> xnew(x.size());
                    for (std::int32_t i = 0; i < n; ++i) {
                        // 0: the axis itself; 1: inside; 2: past both ends;
                        // 3: a point behind, a NaN and a jump back.
                        const double span = x[n - 1] - x[0];
                        xnew[i] = shift == 0 ? x[i]
                                  : shift == 1
                                      ? x[0] + 0.5 + (span - 1.0) * i / (n - 1)
                                      : x[0] - 3.0 + (span + 6.0) * i / (n - 1);
                    }
                    if (shift == 3 && n >= 5) {
                        xnew[1] = std::nan("");
                        xnew[n / 2] = x[0] + 0.1;
                        xnew[n - 2] = x[1];
                    }
                    std::vector<double> y(x.size());
                    std::uint64_t state = 99 + static_cast<std::uint64_t>(n);
                    for (std::int32_t i = 0; i < n; ++i) {
                        y[i] = perf_workloads::wave(0.05 * i) + 0.1 * gpr_fixtures::pseudo_random(state);
                    }
                    cubic_spline_smooth(x.data(), xnew.data(), n, y.data(), &lambda);
                    // Small cases value by value, the larger by a digest of
                    // their bits.
                    if (n <= 8) {
                        all.insert(all.end(), y.begin(), y.end());
                    } else {
                        all.push_back(bits_digest(y));
                    }
                    ++count;
                }
            }
        }
    }
    EXPECT_EQ(count, 7 * 3 * 5 * 4);
    check_or_record("cubic_spline_smooth", all);
}

TEST(BitPins, MahalanobisDistance) {
    std::vector<double> all;
    for (const std::int32_t m : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 127, 130}) {
        std::uint64_t state = 7 + static_cast<std::uint64_t>(m);
        std::vector<double> x(m), mu(m), S(static_cast<std::size_t>(m) * m);
        for (double &v : x) v = gpr_fixtures::pseudo_random(state);
        for (double &v : mu) v = 0.5 * gpr_fixtures::pseudo_random(state);
        // Not symmetric: the order of the indices shows.
        for (double &v : S) v = gpr_fixtures::pseudo_random(state) - 0.2;
        for (std::int32_t i = 0; i < m; ++i) S[static_cast<std::size_t>(i) * m + i] += 2.0;
        const std::int32_t windows[][2] = {
            {0, m - 1}, {1, m - 1}, {0, m - 2}, {m / 3, (2 * m) / 3}, {m - 1, m - 1}, {2, 1}};
        for (const auto &w : windows) {
            if (w[0] < 0 || w[1] >= m) continue;
            all.push_back(mahalanobis_distance(m, w[0], w[1], x.data(), mu.data(), S.data()));
        }
        if (m >= 3) {
            std::vector<double> xn = x;
            xn[m / 2] = std::nan("");
            all.push_back(mahalanobis_distance(m, 0, m - 1, xn.data(), mu.data(), S.data()));
            xn = x;
            xn[m - 1] = fixtures::Inf;
            all.push_back(mahalanobis_distance(m, 0, m - 2, xn.data(), mu.data(), S.data()));
            std::vector<double> Sz = S;
            Sz[0] = -0.0;
            Sz[1] = fixtures::Inf;
            all.push_back(mahalanobis_distance(m, 0, m - 1, x.data(), mu.data(), Sz.data()));
        }
    }
    check_or_record("mahalanobis_distance", all);
}

}  // namespace
