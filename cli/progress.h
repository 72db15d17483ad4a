// The progress line of a batch: done/total, rate and time left, redrawn in
// place on standard error, only when standard error is a terminal.
#ifndef ORVANE_CLI_PROGRESS_H
#define ORVANE_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace orvane_cli {

class Progress {
public:
    Progress(std::string unit, std::size_t total, bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void update(std::size_t done);
    // Clears the line.
    void finish();

    static bool stderr_is_terminal();

private:
    std::string unit_;
    std::size_t total_;
    bool enabled_, shown_ = false;
    std::chrono::steady_clock::time_point start_, drawn_;
};

}  // namespace orvane_cli

#endif
