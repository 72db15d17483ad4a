// singular_values on matrices of 0 to 12 rows and 0 to 12 columns (fewer
// than the 3 columns it needs, and more rows than columns or fewer), with
// values of every kind and rank-deficient matrices.
//
// Invariants: the matrix keeps its bits; the flag is 0 or 1; fewer than 3
// columns give flag 1 and NaN values; no rows give n zeros; converged
// values of a finite matrix are sorted descending and not negative; the
// same input gives the same bits.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

struct scenario {
    std::int32_t m = 0, n = 0;
    fuzz::buffer<double> a, w;
    fuzz::buffer<std::int32_t> flag{1};

    scenario(const std::uint8_t *data, std::size_t size) {
        fuzz::input in(data, size);
        m = in.in_signed(0, 12);
        n = in.in_signed(0, 12);
        const std::size_t rows = static_cast<std::size_t>(m), columns = static_cast<std::size_t>(n);
        a.resize(rows * columns);
        w.resize(columns);
        switch (in.byte() % 3) {
            case 0:
                in.fill(a.data(), a.size());
                break;
            case 1: {
                // Rank one: u v^T.
                std::vector<double> u(rows), v(columns);
                in.fill(u.data(), rows);
                in.fill(v.data(), columns);
                for (std::size_t i = 0; i < rows; ++i) {
                    for (std::size_t j = 0; j < columns; ++j) a[i * columns + j] = u[i] * v[j];
                }
                break;
            }
            default: {
                // One row repeated with a growing offset, like centred group
                // means of a drifting signal: nearly rank two.
                std::vector<double> row(columns);
                in.fill(row.data(), columns);
                const double drift = in.value();
                for (std::size_t i = 0; i < rows; ++i) {
                    for (std::size_t j = 0; j < columns; ++j) {
                        a[i * columns + j] = row[j] + drift * static_cast<double>(i);
                    }
                }
                break;
            }
        }
        flag[0] = 7;
        for (double &v : w) v = fuzz::output::pattern;
    }

    void run() { singular_values(m, n, a.data(), w.data(), flag.data()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scenario s(data, size);
    scenario twin(data, size);
    const scenario fresh(data, size);
    s.run();
    twin.run();
    fuzz::check_same_array(s.w, twin.w, "singular values");
    fuzz::check_same_array(s.flag, twin.flag, "flags");
    fuzz::check_same_array(s.a, fresh.a, "the matrix");

    const std::int32_t flag = s.flag[0];
    FUZZ_CHECK(flag == 0 || flag == 1, "flag %d", flag);
    if (s.n < 3) {
        FUZZ_CHECK(flag == 1, "flag %d with %d columns", flag, s.n);
        for (double v : s.w) FUZZ_CHECK(std::isnan(v), "value %a with %d columns", v, s.n);
        return 0;
    }
    if (s.m <= 0) {
        for (double v : s.w) FUZZ_CHECK(fuzz::same_bits(v, 0.0) || v == 0.0, "value %a of no rows", v);
    }
    bool finite = true;
    for (double v : s.a) finite = finite && std::isfinite(v);
    bool values_finite = true;
    for (double v : s.w) values_finite = values_finite && std::isfinite(v);
    if (flag == 0 && finite && values_finite) {
        for (std::size_t i = 0; i < s.w.size(); ++i) {
            FUZZ_CHECK(s.w[i] >= 0.0, "value %zu is %a", i, s.w[i]);
            if (i > 0) FUZZ_CHECK(s.w[i - 1] >= s.w[i], "values %zu, %zu not descending", i - 1, i);
        }
    }
    return 0;
}
