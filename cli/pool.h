// Running independent evaluations side by side. The library keeps no state,
// so measurements on distinct records may run on any threads at once; its
// scratch memory lives on the calling thread's stack, so the threads get
// stacks sized for the largest inputs the host accepts.
#ifndef ORVANE_CLI_POOL_H
#define ORVANE_CLI_POOL_H

#include <cstddef>
#include <functional>

namespace orvane_cli {

// From now on, on Linux, each thread started here has a table of file
// descriptors of its own (a copy of the process's at its start): a
// descriptor a task opens is for its thread alone, and one the process
// closes meanwhile stays open until the threads end. For the program, whose
// tasks open and close their own files; a library in another program's
// process leaves the threads the process's table.
void give_threads_own_descriptors();

// Runs task(i) for every i in [0, count) on `jobs` threads (at least one,
// and never on the calling thread, whose stack may be small). While it
// waits, the calling thread calls tick(done) every tenth of a second and
// once at the end. An exception thrown by a task is rethrown here, the one
// of the lowest index first, after every task has ended.
void run_parallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t)> &tick = {});

// Says that the items [0, n) may be taken (n never falls).
using ReadyItems = std::function<void(std::size_t n)>;

// As run_parallel, for items that are found while they are worked on: the
// threads start first, then `produce` runs on the calling thread and calls
// ready(n) as items become ready; the threads take them in index order as
// they come. Returns once produce has returned and every item made ready has
// ended. tick(done, ready) as above, once produce has returned. An exception
// thrown by produce is rethrown once the items made ready have ended.
void run_as_ready(unsigned jobs, const std::function<void(const ReadyItems &ready)> &produce,
                  const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t done, std::size_t ready)> &tick = {});

// Runs fn(next) while no thread takes an item, `next` being the first item
// not yet taken: fn may change what the items from `next` on stand for (so
// that the threads take them in another order).
using HoldItems = std::function<void(const std::function<void(std::size_t next)> &fn)>;

// As above, with produce also given the means to hold the threads.
void run_as_ready(unsigned jobs,
                  const std::function<void(const ReadyItems &ready, const HoldItems &hold)> &produce,
                  const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t done, std::size_t ready)> &tick = {});

}  // namespace orvane_cli

#endif
