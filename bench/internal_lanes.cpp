// Benchmarks of the SIMD paths on their own (linked with the library's
// objects): the GPR kernel sum at 2000 x 64 on every path this machine has,
// against two bounds, bit-identical SIMD kernels that only do the sums: the
// distance sums alone (same rows in the same lanes, no covariance, no exp,
// no weighted sum), and the distance sums with the weighted sum over the
// rows in row order (everything but the covariance formula).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "internal/gpr.h"
#include "internal/lanes.h"

namespace {

constexpr std::uint32_t N = 2000, d = 64;

struct data {
    std::vector<double> X, f, alpha, theta, scratch;
    data() : X(static_cast<std::size_t>(N) * d), f(d), alpha(N), theta(d + 2), scratch(d) {
        std::uint64_t state = 1;
        const auto next = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
        };
        for (double &v : X) v = next();
        for (double &v : f) v = next();
        for (double &v : alpha) v = next() - 0.5;
        for (double &v : theta) v = 0.5 * d * (0.75 + 0.5 * next());
    }
};

const data &shared() {
    static const data values;
    return values;
}

void BM_kernel_sum(benchmark::State &state, orvane::lane_path path, orvane::gpr_kernel kernel) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    data w = shared();
    for (auto _ : state) {
        double s = orvane::gpr_kernel_sum_on(path, kernel, d, w.theta.data(), w.X.data(), N,
                                             w.f.data(), w.alpha.data(), w.scratch.data());
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N) * d);
}

// The distance sums of all N rows in one call, as the kernel sum forms them
// (the ARD reciprocals once per call, as there).
static_assert(N % orvane::row_distance_block == 0);
void BM_distance_bound(benchmark::State &state, orvane::lane_path path, bool ard) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    data w = shared();
    std::vector<double> out(N);
    for (auto _ : state) {
        orvane::row_distances(path, ard, d, w.theta.data(), w.X.data(), N, w.f.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N) * d);
}

// The second bound: the distance sums as above and the weighted sum over
// the rows, sum + alpha[i] * r2[i] in row order, which is the kernel sum
// without its covariance formula.
void BM_sums_bound(benchmark::State &state, orvane::lane_path path, bool ard) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    data w = shared();
    std::vector<double> out(N);
    for (auto _ : state) {
        orvane::row_distances(path, ard, d, w.theta.data(), w.X.data(), N, w.f.data(), out.data());
        double sum = 0.0;
        for (std::uint32_t k = 0; k < N; ++k) sum = sum + w.alpha[k] * out[k];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N) * d);
}

using orvane::gpr_kernel;
using orvane::lane_path;
BENCHMARK_CAPTURE(BM_sums_bound, avx512, lane_path::avx512, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sums_bound, avx512_ard, lane_path::avx512, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sums_bound, avx2, lane_path::avx2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sums_bound, avx2_ard, lane_path::avx2, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_distance_bound, avx512, lane_path::avx512, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_squaredexponential, lane_path::avx512, gpr_kernel::squared_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_matern52, lane_path::avx512, gpr_kernel::matern52)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_distance_bound, avx512_ard, lane_path::avx512, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_ardsquaredexponential, lane_path::avx512, gpr_kernel::ard_squared_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_ardmatern52, lane_path::avx512, gpr_kernel::ard_matern52)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_distance_bound, avx2, lane_path::avx2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_squaredexponential, lane_path::avx2, gpr_kernel::squared_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_matern52, lane_path::avx2, gpr_kernel::matern52)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_distance_bound, avx2_ard, lane_path::avx2, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_ardsquaredexponential, lane_path::avx2, gpr_kernel::ard_squared_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_ardmatern52, lane_path::avx2, gpr_kernel::ard_matern52)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, scalar_squaredexponential, lane_path::scalar, gpr_kernel::squared_exp)->Unit(benchmark::kMicrosecond);
// The other forms with the exp in the lanes (not in the table above).
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_exponential, lane_path::avx512, gpr_kernel::exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_matern32, lane_path::avx512, gpr_kernel::matern32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_ardexponential, lane_path::avx512, gpr_kernel::ard_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx512_ardmatern32, lane_path::avx512, gpr_kernel::ard_matern32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_exponential, lane_path::avx2, gpr_kernel::exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_matern32, lane_path::avx2, gpr_kernel::matern32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_ardexponential, lane_path::avx2, gpr_kernel::ard_exp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel_sum, avx2_ardmatern32, lane_path::avx2, gpr_kernel::ard_matern32)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The library's exp on 2000 arguments of a kernel sum, in lanes and alone.
void BM_exp(benchmark::State &state, orvane::lane_path path) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    std::vector<double> x(N), out(N);
    for (std::uint32_t i = 0; i < N; ++i) x[i] = -0.5 * (i % 97) / 97.0;
    for (auto _ : state) {
        orvane::exp_lanes(path, N, x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N));
}
BENCHMARK_CAPTURE(BM_exp, avx512, orvane::lane_path::avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_exp, avx2, orvane::lane_path::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_exp, scalar, orvane::lane_path::scalar)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The kernel sum and its bound on the first `rows` training vectors only
// (256 rows stay in the second-level cache).
void BM_rows(benchmark::State &state, orvane::lane_path path, int kernel) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    const auto rows = static_cast<std::uint32_t>(state.range(0));
    data w = shared();
    std::vector<double> out(rows);
    for (auto _ : state) {
        if (kernel < 0) {
            orvane::row_distances(path, kernel == -2, d, w.theta.data(), w.X.data(), rows,
                                  w.f.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        } else {
            double s = orvane::gpr_kernel_sum_on(path, static_cast<orvane::gpr_kernel>(kernel), d,
                                                 w.theta.data(), w.X.data(), rows, w.f.data(),
                                                 w.alpha.data(), w.scratch.data());
            benchmark::DoNotOptimize(s);
        }
    }
}
BENCHMARK_CAPTURE(BM_rows, avx512_bound, orvane::lane_path::avx512, -1)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx512_se, orvane::lane_path::avx512, 0)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx512_m52, orvane::lane_path::avx512, 3)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx512_bound_ard, orvane::lane_path::avx512, -2)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx512_ardse, orvane::lane_path::avx512, 5)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx2_bound, orvane::lane_path::avx2, -1)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx2_se, orvane::lane_path::avx2, 0)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx2_m52, orvane::lane_path::avx2, 3)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx2_bound_ard, orvane::lane_path::avx2, -2)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rows, avx2_ardse, orvane::lane_path::avx2, 5)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <cmath>

namespace {

// The rational quadratic kernel sum with the library's pow (two rows at a
// time in the lanes of a vector) against the same sum with the platform's
// std::pow, on the same distances in the same lanes: what the library's own
// pow costs.
void BM_rq_pow(benchmark::State &state, orvane::lane_path path, bool platform) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    data w = shared();
    // l, alpha, sigma as the kernel takes them: r2 / (2 alpha l^2) about 0.3
    const double theta[3] = {4.0, 0.7, 1.3};
    if (!platform) {
        for (auto _ : state) {
            double s = orvane::gpr_kernel_sum_on(path, orvane::gpr_kernel::rational_quadratic, d,
                                                 theta, w.X.data(), N, w.f.data(),
                                                 w.alpha.data(), w.scratch.data());
            benchmark::DoNotOptimize(s);
        }
    } else {
        constexpr std::uint32_t block = 4 * orvane::row_distance_block;
        double distance[block];
        const double l = theta[0], a = theta[1], sigma = theta[2];
        for (auto _ : state) {
            double sum = 0.0;
            std::uint32_t i = 0;
            while (i < N) {
                const std::uint32_t rows = N - i >= block ? block : N - i;
                orvane::row_distances(path, false, d, theta, w.X.data() + std::size_t{i} * d, rows,
                                      w.f.data(), distance);
                for (std::uint32_t k = 0; k < rows; ++k) {
                    const double value = (sigma * sigma) *
                                         std::pow(1.0 + distance[k] / ((2.0 * a) * (l * l)), -a);
                    sum = sum + w.alpha[i + k] * value;
                }
                i += rows;
            }
            benchmark::DoNotOptimize(sum);
        }
    }
}
BENCHMARK_CAPTURE(BM_rq_pow, avx512_library, orvane::lane_path::avx512, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rq_pow, avx512_platform, orvane::lane_path::avx512, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rq_pow, avx2_library, orvane::lane_path::avx2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rq_pow, avx2_platform, orvane::lane_path::avx2, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rq_pow, scalar_library, orvane::lane_path::scalar, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rq_pow, scalar_platform, orvane::lane_path::scalar, true)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Square roots in lanes on 2000 arguments of the kernels' size: from the
// approximations and their test where the path has fused multiply-add (as
// the ARD kernel sums take them on AVX-512), else by the divider (the
// scalar path: one root at a time).
void BM_square_roots(benchmark::State &state, orvane::lane_path path) {
    if (!orvane::lane_path_available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    std::vector<double> v(N), out(N);
    for (std::uint32_t i = 0; i < N; ++i) v[i] = 0.01 + 0.5 * (i % 97) / 97.0;
    for (auto _ : state) {
        orvane::square_roots(path, N, v.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N));
}
BENCHMARK_CAPTURE(BM_square_roots, avx512, orvane::lane_path::avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_square_roots, avx2, orvane::lane_path::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_square_roots, scalar, orvane::lane_path::scalar)->Unit(benchmark::kMicrosecond);

}  // namespace
