#include "pool.h"

#include <pthread.h>
// ThreadSanitizer takes descriptors for the whole process's: with a table
// per thread it would take the same number used by two threads for a race.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_CLI_SHARED_DESCRIPTORS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVANE_CLI_SHARED_DESCRIPTORS 1
#endif
#if defined(__linux__) && !defined(ORVANE_CLI_SHARED_DESCRIPTORS)
#define ORVANE_CLI_OWN_DESCRIPTORS 1
#include <sched.h>
#endif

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

std::atomic<bool> own_descriptors{false};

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
    const std::function<void(std::size_t)> *task;
    std::mutex mutex;
    std::condition_variable more;     // items made ready, or no more to come
    std::condition_variable changed;  // all done
    std::size_t ready = 0, next = 0, done = 0;
    unsigned waiting = 0;  // threads waiting for items
    bool closed = false;   // no more items
    std::vector<std::exception_ptr> failures;  // one per item made ready
};

void *worker(void *argument) {
#if defined(ORVANE_CLI_OWN_DESCRIPTORS)
    // A table of file descriptors of its own: the threads open and close a
    // file for each item, and in one shared table every open and close
    // takes the same lock. Where the system refuses, the thread keeps the
    // shared table.
    if (own_descriptors.load(std::memory_order_relaxed)) ::unshare(CLONE_FILES);
#endif
    Shared &shared = *static_cast<Shared *>(argument);
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        while (shared.next >= shared.ready && !shared.closed) {
            ++shared.waiting;
            shared.more.wait(lock);
            --shared.waiting;
        }
        if (shared.next >= shared.ready) break;
        const std::size_t i = shared.next++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*shared.task)(i);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) shared.failures[i] = failure;
        // The waiting thread wakes by itself for its progress ticks; waking
        // it after every task would cost a context switch per task.
        if (++shared.done == shared.ready && shared.closed) shared.changed.notify_all();
    }
    return nullptr;
}

// Starts the threads on a stack of evaluation_stack_bytes() each.
std::vector<pthread_t> start_threads(unsigned jobs, Shared &shared) {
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
    return threads;
}

}  // namespace

void give_threads_own_descriptors() { own_descriptors.store(true); }

void run_as_ready(unsigned jobs, const std::function<void(const ReadyItems &ready)> &produce,
                  const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t done, std::size_t ready)> &tick) {
    run_as_ready(
        jobs, [&produce](const ReadyItems &ready, const HoldItems &) { produce(ready); }, task,
        tick);
}

void run_as_ready(unsigned jobs,
                  const std::function<void(const ReadyItems &ready, const HoldItems &hold)> &produce,
                  const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t done, std::size_t ready)> &tick) {
    Shared shared;
    shared.task = &task;
    const std::vector<pthread_t> threads = start_threads(std::max(jobs, 1u), shared);
    const ReadyItems ready = [&](std::size_t n) {
        unsigned waiting = 0;
        std::size_t added = 0;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (n <= shared.ready) return;
            added = n - shared.ready;
            shared.failures.resize(n);
            shared.ready = n;
            waiting = shared.waiting;
        }
        // Wake as many threads as there are new items, and only those that wait.
        if (waiting == 0) return;
        if (added >= waiting) {
            shared.more.notify_all();
        } else {
            for (std::size_t k = 0; k < added; ++k) shared.more.notify_one();
        }
    };
    const HoldItems hold = [&](const std::function<void(std::size_t next)> &fn) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        fn(shared.next);
    };
    std::exception_ptr produce_failure;
    try {
        produce(ready, hold);
    } catch (...) {
        produce_failure = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.closed = true;
        shared.more.notify_all();
        while (shared.done < shared.ready) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            if (tick) {
                const std::size_t done = shared.done, count = shared.ready;
                lock.unlock();
                tick(done, count);
                lock.lock();
            }
        }
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    if (tick) tick(shared.ready, shared.ready);
    for (const std::exception_ptr &failure : shared.failures) {
        if (failure) std::rethrow_exception(failure);
    }
    if (produce_failure) std::rethrow_exception(produce_failure);
}

void run_parallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t)> &tick) {
    if (jobs < 1) jobs = 1;
    if (jobs > count) jobs = static_cast<unsigned>(count > 0 ? count : 1);
    run_as_ready(
        jobs, [count](const ReadyItems &ready) { ready(count); }, task,
        [&tick](std::size_t done, std::size_t) {
            if (tick) tick(done);
        });
}

}  // namespace orvane_cli
