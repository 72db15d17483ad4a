/*
 * Draws and erases one status line on standard error. Each update works from the count done so far
 * and the time since construction, so callers pass a running total, not an increment. finish wipes
 * the line, and the destructor calls it, so the line does not outlast the object.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace orvane_cli {

Progress::Progress(std::string unit, std::size_t total, bool enabled)
    : unit_(std::move(unit)),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

bool Progress::stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void Progress::update(std::size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redrawn at most ten times a second.
    if (shown_ && done < total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    char line[160];
    if (done > 0 && rate > 0.0) {
        // The mean rate since the start gives the time left: 50 of 200 done in 10 s is 5/s, so 30
        // s.
        const double left = static_cast<double>(total_ - done) / rate;
        std::snprintf(line, sizeof line, "\r\033[Korvane: %zu/%zu %s, %.1f/s, %.0f s left", done,
                      total_, unit_.c_str(), rate, left);
    } else {
        std::snprintf(line, sizeof line, "\r\033[Korvane: %zu/%zu %s", done, total_,
                      unit_.c_str());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace orvane_cli
