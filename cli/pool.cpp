#include "pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "records.h"

namespace orvane_cli {

namespace {

// The stack of every evaluation thread: the library's stack budget (the
// table at the top of orvane.h) for the largest records the host accepts,
// and a megabyte for the host's own frames.
std::size_t evaluation_stack_bytes() {
    using B = Bounds;
    constexpr std::size_t F = 32768;
    const std::size_t n = B::max_pixels, m = B::max_scans, r = B::max_scans;
    const std::size_t c = B::max_constituents, h = B::max_stored_spectra;
    const std::size_t d = B::max_features, M = B::max_models, g = B::max_groups;
    const std::size_t k = B::max_measurements;
    const std::size_t library = std::max({
        F + 8 * (n + 2 * r),                                   // run_test_reference
        F + 8 * (16 * n + 2 * h + 10 * d + 4 * M + 8 * c) + m + 98304,  // run_calculate
        F + 8 * (2 * g * n + 3 * n),                           // noise diagnostic
        F + 16 * k,                                            // run_average
        F + 36 * k,                                            // outliers, benchtop output
        F + 8 * (k + 59),                                      // auto-stop
    });
    return library + (std::size_t{1} << 20);
}

struct Shared {
    std::size_t count;
    const std::function<void(std::size_t)> *task;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
};

void *worker(void *argument) {
    Shared &shared = *static_cast<Shared *>(argument);
    for (;;) {
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= shared.count) break;
        std::exception_ptr failure;
        try {
            (*shared.task)(i);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.failures[i] = failure;
        // The waiting thread wakes by itself for its progress ticks; waking
        // it after every task would cost a context switch per task.
        if (++shared.done == shared.count) shared.changed.notify_all();
    }
    return nullptr;
}

}  // namespace

void run_parallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t)> &tick) {
    Shared shared;
    shared.count = count;
    shared.task = &task;
    shared.failures.resize(count);
    if (jobs < 1) jobs = 1;
    if (jobs > count) jobs = static_cast<unsigned>(count > 0 ? count : 1);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, evaluation_stack_bytes());
    std::vector<pthread_t> threads;
    int error = 0;
    for (unsigned j = 0; j < jobs; ++j) {
        pthread_t thread;
        error = pthread_create(&thread, &attributes, worker, &shared);
        if (error != 0) break;
        threads.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    if (threads.empty()) {
        throw std::runtime_error(std::string("cannot start an evaluation thread (") +
                                 std::strerror(error) + ")");
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (shared.done < count) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            if (tick) {
                const std::size_t done = shared.done;
                lock.unlock();
                tick(done);
                lock.lock();
            }
        }
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    if (tick) tick(count);
    for (const std::exception_ptr &failure : shared.failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace orvane_cli
