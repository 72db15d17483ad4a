// No-heap checks of the splines and the singular values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "noheap.h"
#include "orvane.h"

namespace {

// Large enough that scratch arrays on the heap would show.
constexpr int32_t n = 8192;
constexpr int32_t rows = 10;
constexpr int32_t columns = 512;

struct data {
    std::array<double, n> x, xnew, y, out;
    std::array<double, rows * columns> matrix;
    std::array<double, columns> w;
    data() {
        for (int32_t i = 0; i < n; ++i) {
            x[i] = 1000.0 + 2.0 * i;
            xnew[i] = 1000.5 + 2.0 * i;
            y[i] = std::sin(0.01 * i) + 0.001 * ((i * 7919) % 13);
        }
        for (int32_t i = 0; i < rows * columns; ++i) {
            matrix[i] = static_cast<double>((i * 104729) % 10009) * 0.02;
        }
    }
};
data &d() {
    static data instance;
    return instance;
}
[[maybe_unused]] const bool data_ready = (d(), true);

}  // namespace

NOHEAP_CHECK(splines) {
    const double lambda = 0.3;
    std::copy(d().y.begin(), d().y.end(), d().out.begin());
    linear_interpolation(d().x.data(), d().xnew.data(), n, d().out.data());
    cubic_spline(d().x.data(), d().xnew.data(), n, d().out.data());
    cubic_spline_smooth(d().x.data(), d().xnew.data(), n, d().out.data(), &lambda);
}

NOHEAP_CHECK(singular_values) {
    int32_t flag = 0;
    singular_values(rows, columns, d().matrix.data(), d().w.data(), &flag);
    singular_values(columns / 8, rows, d().matrix.data(), d().w.data(), &flag);
    // Too few columns: the message, then back to the caller.
    singular_values(rows, 2, d().matrix.data(), d().w.data(), &flag);
}
