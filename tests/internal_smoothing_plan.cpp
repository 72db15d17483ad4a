// The smoothing plan: planned once and applied to many spectra, it gives the
// bits of cubic_spline_smooth for each of them.
#include <cmath>
#include <vector>

#include "fixtures.h"
#include "internal/spline.h"

namespace {

// One axis with the points to evaluate on it and a smoothing parameter; x and xnew have the same
// length.
struct spline_case {
    std::vector<double> x, xnew;
    double lambda;
};

// Builds each combination of length, lambda and layout. One random stream runs through all of
// them, and only layout 1 draws from it, so a change in the order of the loops changes those axes.
std::vector<spline_case> spline_cases() {
    std::vector<spline_case> cases;
    std::uint64_t state = 5;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    };
    for (const std::int32_t n : {3, 4, 5, 6, 17, 64, 256}) {
        for (const double lambda : {1e-4, 0.3, 0.95, 1.0}) {
            for (int layout = 0; layout < 4; ++layout) {
                spline_case c{std::vector<double>(n), std::vector<double>(n), lambda};
                double at = -20.0;
                for (std::int32_t i = 0; i < n; ++i) {
                    c.x[i] = at;
                    // Steps are 1.5, or between 0.2 and 2.2 in layout 1, so the axis rises
                    // strictly in each case.
                    at = at + (layout == 1 ? 0.2 + 2.0 * next() : 1.5);
                }
                const double span = c.x[n - 1] - c.x[0];
                for (std::int32_t i = 0; i < n; ++i) {
                    // 0: inside; 1: the axis; 2: past both ends; 3: NaN,
                    // a point behind and a point below the axis.
                    c.xnew[i] = layout == 0   ? c.x[0] + 0.25 + (span - 0.5) * i / (n - 1)
                                : layout == 1 ? c.x[i]
                                              : c.x[0] - 2.0 + (span + 4.0) * i / (n - 1);
                }
                if (layout == 3) {
                    c.xnew[n / 2] = fixtures::NaN;
                    // The condition keeps this point away from the NaN: at n = 4 both n - 2 and n
                    // / 2 are 2.
                    if (n > 4) c.xnew[n - 2] = c.x[1];
                    c.xnew[1] = c.x[0] - 5.0;
                }
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

TEST(SmoothingPlan, OnePlanForManySpectraGivesTheBitsOfTheSpline) {
    for (const spline_case &c : spline_cases()) {
        const auto n = static_cast<std::int32_t>(c.x.size());
        std::vector<double> store(orvane::smoothing_plan_doubles(n));
        std::vector<std::int32_t> segments(n);
        std::vector<double> work(orvane::smoothing_work_doubles(n));
        const orvane::smoothing_plan plan =
            orvane::plan_smoothing(c.x.data(), c.xnew.data(), n, &c.lambda, store.data(),
                                   segments.data());
        // The five spectra share one plan and one work buffer, so nothing that one spectrum leaves
        // behind, such as the NaN of spectrum 3, may reach the next.
        for (int spectrum = 0; spectrum < 5; ++spectrum) {
            std::vector<double> y(n);
            for (std::int32_t i = 0; i < n; ++i) {
                y[i] = std::cos(0.3 * i + spectrum) + 0.01 * spectrum * i;
            }
            // A NaN or an infinity in a value spreads as it does in the spline.
            if (spectrum == 3) y[n / 3] = fixtures::NaN;
            if (spectrum == 4) y[n - 1] = fixtures::Inf;
            // Both routines write over their input, so the copy has to be taken before either
            // runs.
            std::vector<double> expected = y;
            cubic_spline_smooth(c.x.data(), c.xnew.data(), n, expected.data(), &c.lambda);
            orvane::apply_smoothing(plan, y.data(), work.data());
            for (std::int32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(fixtures::same_bits(y[i], expected[i]))
                    << "n " << n << ", lambda " << c.lambda << ", spectrum " << spectrum
                    << ", point " << i;
            }
        }
    }
}

// All pointers except y are null, so reading the axis, lambda, the plan's storage or the work
// buffer at these lengths would go through a null pointer.
TEST(SmoothingPlan, TwoPointsOrFewerReadNothingAndChangeNothing) {
    for (const std::int32_t n : {0, 1, 2}) {
        double y[2] = {3.0, 4.0};
        const orvane::smoothing_plan plan =
            orvane::plan_smoothing(nullptr, nullptr, n, nullptr, nullptr, nullptr);
        orvane::apply_smoothing(plan, y, nullptr);
        EXPECT_EQ(y[0], 3.0);
        EXPECT_EQ(y[1], 4.0);
    }
}

}  // namespace
