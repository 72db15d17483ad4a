// The resampling and filter routines that take raw arrays: the linear
// interpolation, both cubic splines and calculate_to_new_x_axis on axes that
// are increasing or anything at all (NaN, backwards, off each other), the
// derivatives, the Savitzky-Golay filter with every order and window pair
// (supported or not) and the moving mean with windows from negative to past
// the series; counts from 0 up.
//
// Invariants: read-only arrays keep their bits; counts below a routine's
// minimum change nothing (the splines, the filters) or give NaN (the
// derivatives of 1 or 2 values); the linear interpolation keeps y[0]; an
// unsupported Savitzky-Golay pair copies y and a supported one copies its
// end values; a series no longer than the moving-mean window becomes its
// mean; the same input gives the same bits.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::uint8_t routine = 0;
    std::int32_t n = 0, order = 0, window = 0;
    std::int16_t mode = 0;
    fuzz::buffer<double> x, xnew, y, out, lambda{1}, step{1};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        routine = in.byte() % 7;
        n = in.in_signed(0, 70);
        const std::size_t count = static_cast<std::size_t>(n);
        x.resize(count);
        xnew.resize(count);
        y.resize(count);
        out.resize(count);
        in.axis(x.data(), count);
        const std::uint8_t new_axis = in.byte() % 4;
        if (new_axis == 0) {
            in.axis(xnew.data(), count);
        } else {
            // The old axis, shifted: partly off it at one end.
            const double shift = new_axis == 1 ? 0.0 : in.value();
            for (std::size_t i = 0; i < count; ++i) xnew[i] = x[i] + shift;
        }
        in.fill(y.data(), count);
        static constexpr double lambdas[] = {1.0, 0.5, 1e-3, 0.999, 1e-12};
        lambda[0] = in.chance(4) ? in.value() : in.pick(lambdas);
        step[0] = in.chance(2) ? 1.0 : in.value();
        order = in.in_signed(-3, 8);
        window = in.chance(2) ? in.in_signed(-5, 12) : in.in_signed(-5, 75);
        static constexpr std::int16_t modes[] = {0, 1, 2, -1};
        mode = in.pick(modes);
    }

    void run() {
        switch (routine) {
            case 0: linear_interpolation(x.data(), xnew.data(), n, y.data()); break;
            case 1: cubic_spline(x.data(), xnew.data(), n, y.data()); break;
            case 2: cubic_spline_smooth(x.data(), xnew.data(), n, y.data(), lambda.data()); break;
            case 3: {
                const std::uint32_t pixels = static_cast<std::uint32_t>(n);
                sample_input sample{};
                sample.pixel_count = &pixels;
                sample.pixel_axis = x.data();
                sample.calibration_axis = xnew.data();
                sample.smoothing_lambda = lambda.data();
                calculate_to_new_x_axis(&sample, y.data(), mode);
                break;
            }
            case 4:
                if (order % 2 == 0) {
                    first_derivative(n, step.data(), y.data());
                } else {
                    second_derivative(n, step.data(), y.data());
                }
                break;
            case 5: savitzkygolay(n, order, window, y.data(), out.data()); break;
            default: moving_mean(n, window, y.data(), out.data()); break;
        }
    }
};

// The table row that order and window select (floor division and the
// remainder with the sign of the dividend), and whether its window is the
// one asked for: rows 0 .. 4 hold windows 5, 7, 9, 7, 9.
bool supported_savitzky_golay(std::int32_t order, std::int32_t window) {
    const std::int32_t sum = order + window;
    const std::int32_t q = sum - 7 >= 0 ? (sum - 7) / 2 : -((8 - sum) / 2);
    const std::int32_t row = q + (sum + 1) % 2;
    static constexpr std::int32_t windows[5] = {5, 7, 9, 7, 9};
    return row >= 0 && row <= 4 && windows[row] == window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario a(data, size);
    scenario b(data, size);
    const scenario fresh(data, size);
    a.run();
    b.run();
    fuzz::check_same_array(a.y, b.y, "y");
    fuzz::check_same_array(a.out, b.out, "out");
    fuzz::check_same_array(a.x, fresh.x, "the old axis");
    fuzz::check_same_array(a.xnew, fresh.xnew, "the new axis");

    const std::int32_t n = a.n;
    const auto unchanged = [&](const char *what) { fuzz::check_same_array(a.y, fresh.y, what); };
    switch (a.routine) {
        case 0:
            if (n <= 1) unchanged("linear interpolation of n <= 1");
            if (n >= 1) FUZZ_CHECK(fuzz::same_bits(a.y[0], fresh.y[0]), "y[0] changed");
            break;
        case 1:
            if (n <= 1) unchanged("cubic spline of n <= 1");
            break;
        case 2:
            if (n <= 2) unchanged("smoothing spline of n <= 2");
            break;
        case 3:
            if (a.mode != 0 && a.mode != 1) unchanged("resampling in another mode");
            break;
        case 4:
            if (n == 1 || n == 2) {
                for (std::int32_t i = 0; i < n; ++i) {
                    FUZZ_CHECK(std::isnan(a.y[i]), "derivative of %d values: %a", n, a.y[i]);
                }
            }
            break;
        case 5: {
            unchanged("savitzkygolay input");
            if (!supported_savitzky_golay(a.order, a.window)) {
                fuzz::check_same_array(a.out, fresh.y, "unsupported savitzkygolay output");
                break;
            }
            const std::int32_t half = (a.window - 1) / 2;
            for (std::int32_t i = 0; i < n; ++i) {
                if (i < half || i >= n - half) {
                    FUZZ_CHECK(fuzz::same_bits(a.out[i], fresh.y[i]), "end value %d not copied",
                               i);
                }
            }
            break;
        }
        default:
            unchanged("moving_mean input");
            if (n > 0 && n <= a.window) {
                for (std::int32_t i = 1; i < n; ++i) {
                    FUZZ_CHECK(fuzz::same_bits(a.out[i], a.out[0]), "moving mean not flat");
                }
            }
            break;
    }
    return 0;
}
