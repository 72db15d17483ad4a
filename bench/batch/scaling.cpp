// Batch evaluation in the library alone, beside the machine's own scaling
// on the same threads (bench/batch/run.py runs it and reports the ratios).
//
//   orvane_batch_scaling [threads=1,2,4,8] [rounds=5] [batch=2000]
//
// Round by round, for each thread count N: `batch` "sbc" measurements
// spread over N threads (each thread with records of its own), then two
// loops of the same length per item on the same N threads that touch no
// memory: a scalar one (eight dependent chains of multiplications and
// additions, the check used so far) and one that keeps the vector units
// busy at the width the library runs at here (AVX-512 where present, else
// AVX2): wide vector code may lower the clock or share a core's units when
// many cores run it, which the scalar loop does not show. The threads are
// started once per round and wait at a barrier, so thread start-up is not
// timed. Writes one JSON object: the time of every round per kind and N.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "perf_workloads.h"

namespace {

volatile double sink = 0.0;

// Eight dependent chains: latency-bound scalar work.
void scalar_loop(long length) {
    double x[8] = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
    for (long k = 0; k < length; ++k) {
        for (double &v : x) v = v * 0.9999999 + 1e-7;
    }
    sink = sink + x[0] + x[7];
}

// Sixteen independent vector chains of multiplications and additions,
// enough to keep both vector pipes of a core busy.
__attribute__((target("avx512f"))) void vector_loop_512(long length) {
    __m512d x[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm512_set1_pd(1.0 + 0.01 * i);
    const __m512d a = _mm512_set1_pd(0.9999999), b = _mm512_set1_pd(1e-7);
    for (long k = 0; k < length; ++k) {
        for (__m512d &v : x) v = _mm512_add_pd(_mm512_mul_pd(v, a), b);
    }
    __m512d s = x[0];
    for (int i = 1; i < 16; ++i) s = _mm512_add_pd(s, x[i]);
    double lanes[8];
    _mm512_storeu_pd(lanes, s);
    for (double v : lanes) sink = sink + v;
}

__attribute__((target("avx2"))) void vector_loop_256(long length) {
    __m256d x[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_pd(1.0 + 0.01 * i);
    const __m256d a = _mm256_set1_pd(0.9999999), b = _mm256_set1_pd(1e-7);
    for (long k = 0; k < length; ++k) {
        for (__m256d &v : x) v = _mm256_add_pd(_mm256_mul_pd(v, a), b);
    }
    __m256d s = x[0];
    for (int i = 1; i < 16; ++i) s = _mm256_add_pd(s, x[i]);
    double lanes[4];
    _mm256_storeu_pd(lanes, s);
    sink = sink + lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// `count` threads each doing its share of `items` (item i on thread i % count),
// all released together; the time from the release to the last one's end.
double time_s(int count, int items, const std::function<void(int)> &unit) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < count; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            for (int i = t; i < items; i += count) unit(t);
        });
    }
    while (ready.load() < count) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread &th : pool) th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<int> parse_list(const char *text) {
    std::vector<int> out;
    for (const char *p = text; *p;) {
        out.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<int> threads = parse_list(argc > 1 ? argv[1] : "1,2,4,8");
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int batch = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int most = *std::max_element(threads.begin(), threads.end());
    const bool wide = __builtin_cpu_supports("avx512f");

    std::vector<std::unique_ptr<perf_workloads::sbc_workload>> w;
    for (int t = 0; t < most; ++t) w.push_back(std::make_unique<perf_workloads::sbc_workload>());
    long scalar_length = 1000, vector_length = 1000;
    const std::function<void(int)> measurement = [&](int t) { w[t]->run(); };
    const std::function<void(int)> scalar = [&](int) { scalar_loop(scalar_length); };
    const std::function<void(int)> vector = [&](int) {
        if (wide) {
            vector_loop_512(vector_length);
        } else {
            vector_loop_256(vector_length);
        }
    };
    time_s(most, batch, measurement);  // warm-up
    // Each loop as long per item as a measurement on one thread.
    const double unit_s = time_s(1, batch, measurement) / batch;
    for (int g = 0; g < 24 && time_s(1, batch, scalar) / batch < unit_s; ++g) scalar_length *= 2;
    for (int g = 0; g < 24 && time_s(1, batch, vector) / batch < unit_s; ++g) vector_length *= 2;

    struct Series {
        const char *name;
        const std::function<void(int)> *unit;
        std::vector<std::vector<double>> times;
    } series[] = {
        {"library", &measurement, {}}, {"scalar_loop", &scalar, {}}, {"vector_loop", &vector, {}}};
    for (Series &s : series) s.times.resize(threads.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t n = 0; n < threads.size(); ++n) {
            for (Series &s : series) s.times[n].push_back(time_s(threads[n], batch, *s.unit));
        }
    }

    std::printf("{\"batch\": %d, \"rounds\": %d, \"vector_width_bits\": %d, \"threads\": [", batch,
                rounds, wide ? 512 : 256);
    for (std::size_t n = 0; n < threads.size(); ++n) std::printf("%s%d", n ? ", " : "", threads[n]);
    std::printf("]");
    for (const Series &s : series) {
        std::printf(", \"%s\": [", s.name);
        for (std::size_t n = 0; n < threads.size(); ++n) {
            std::printf("%s[", n ? ", " : "");
            for (std::size_t r = 0; r < s.times[n].size(); ++r) {
                std::printf("%s%.6f", r ? ", " : "", s.times[n][r]);
            }
            std::printf("]");
        }
        std::printf("]");
    }
    std::printf("}\n");
    return 0;
}
