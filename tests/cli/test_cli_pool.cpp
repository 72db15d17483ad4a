// The host's evaluation threads: items handed out as they are found, each
// run once, failures reported as from a serial run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pool.h"

using orvane_cli::ReadyItems;
using orvane_cli::run_as_ready;
using orvane_cli::run_parallel;

namespace {

struct Failure : std::runtime_error {
    explicit Failure(std::size_t i) : std::runtime_error(std::to_string(i)), index(i) {}
    std::size_t index;
};

}  // namespace

TEST(ConcurrentPool, EveryItemMadeReadyRunsOnce) {
    // Items ready one by one (the threads wait between them), in bursts, all
    // at once, or none; more threads than items.
    struct Case {
        const char *name;
        std::size_t count, burst;
        bool pause;
    };
    const Case cases[] = {{"one by one", 300, 1, true}, {"bursts", 1000, 37, false},
                          {"all at once", 500, 500, false}, {"none", 0, 1, false},
                          {"fewer than threads", 3, 1, true}};
    for (const Case &c : cases) {
        for (unsigned jobs : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
            std::vector<std::atomic<int>> runs(c.count);
            std::size_t last_done = 0, last_ready = 0;
            run_as_ready(
                jobs,
                [&](const ReadyItems &ready) {
                    for (std::size_t n = 0; n < c.count;) {
                        n = std::min(c.count, n + c.burst);
                        ready(n);
                        if (c.pause && n % 50 == 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    }
                    ready(c.count / 2);  // never falls
                },
                [&](std::size_t i) { runs.at(i).fetch_add(1); },
                [&](std::size_t done, std::size_t ready) {
                    EXPECT_LE(done, ready);
                    last_done = done;
                    last_ready = ready;
                });
            for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
            EXPECT_EQ(last_done, c.count);
            EXPECT_EQ(last_ready, c.count);
        }
    }
}

TEST(ConcurrentPool, FailuresAreRethrownLowestIndexFirstOnceAllHaveEnded) {
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        // Tasks 7 and 3 fail; every other task still runs, and the failure
        // of the lowest index is the one thrown.
        std::atomic<std::size_t> ran{0};
        const auto task = [&](std::size_t i) {
            ran.fetch_add(1);
            if (i == 7 || i == 3) throw Failure(i);
        };
        try {
            run_as_ready(jobs, [](const ReadyItems &ready) { ready(40); }, task);
            ADD_FAILURE() << "no exception";
        } catch (const Failure &f) {
            EXPECT_EQ(f.index, 3u);
        }
        EXPECT_EQ(ran.load(), 40u);
        ran = 0;
        try {
            run_parallel(40, jobs, task);
            ADD_FAILURE() << "no exception";
        } catch (const Failure &f) {
            EXPECT_EQ(f.index, 3u);
        }
        EXPECT_EQ(ran.load(), 40u);

        // A failure while producing ends the run once the items made ready
        // have ended; a task's failure comes first.
        std::atomic<std::size_t> done{0};
        try {
            run_as_ready(
                jobs,
                [](const ReadyItems &ready) {
                    ready(10);
                    throw std::logic_error("listing");
                },
                [&](std::size_t) { done.fetch_add(1); });
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "listing");
        }
        EXPECT_EQ(done.load(), 10u);
        EXPECT_THROW(run_as_ready(
                         jobs,
                         [](const ReadyItems &ready) {
                             ready(5);
                             throw std::logic_error("listing");
                         },
                         [](std::size_t i) {
                             if (i == 2) throw Failure(i);
                         }),
                     Failure);
    }
}

TEST(ConcurrentPool, HeldThreadsTakeTheItemsNotYetTakenInTheOrderGiven) {
    // Item 0, once taken, is held up until the order has changed: with one
    // thread, every other item is taken in the new order (reversed); with
    // more, each item still runs once whatever was taken before.
    constexpr std::size_t count = 200;
    for (unsigned jobs : {1u, 3u, 8u}) {
        SCOPED_TRACE(jobs);
        std::vector<std::size_t> stands_for(count);
        for (std::size_t i = 0; i < count; ++i) stands_for[i] = i;
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::size_t> sequence;  // with one thread
        std::atomic<bool> taken{false}, reordered{false};
        std::size_t first_untaken = 0;
        using orvane_cli::HoldItems;
        run_as_ready(
            jobs,
            [&](const ReadyItems &ready, const HoldItems &hold) {
                ready(count);
                while (!taken) std::this_thread::yield();
                hold([&](std::size_t next) {
                    first_untaken = next;
                    std::reverse(stands_for.begin() + static_cast<std::ptrdiff_t>(next),
                                 stands_for.end());
                });
                reordered = true;
            },
            [&](std::size_t i) {
                if (i == 0) {
                    taken = true;
                    while (!reordered) std::this_thread::yield();
                }
                const std::size_t item = stands_for[i];
                runs.at(item).fetch_add(1);
                if (jobs == 1) sequence.push_back(item);
            });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        EXPECT_GE(first_untaken, 1u);
        EXPECT_LE(first_untaken, count);
        if (jobs == 1) {
            ASSERT_EQ(first_untaken, 1u);
            std::vector<std::size_t> expected{0};
            for (std::size_t i = count - 1; i >= 1; --i) expected.push_back(i);
            EXPECT_EQ(sequence, expected);
        }
    }
}
