// Running independent evaluations side by side. The library keeps no state,
// so measurements on distinct records may run on any threads at once; its
// scratch memory lives on the calling thread's stack, so the threads get
// stacks sized for the largest inputs the host accepts.
#ifndef ORVANE_CLI_POOL_H
#define ORVANE_CLI_POOL_H

#include <cstddef>
#include <functional>

namespace orvane_cli {

// Runs task(i) for every i in [0, count) on `jobs` threads (at least one,
// and never on the calling thread, whose stack may be small). While it
// waits, the calling thread calls tick(done) every tenth of a second and
// once at the end. An exception thrown by a task is rethrown here, the one
// of the lowest index first, after every task has ended.
void run_parallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &task,
                  const std::function<void(std::size_t)> &tick = {});

}  // namespace orvane_cli

#endif
