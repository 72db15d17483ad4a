#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orvane_cli {

namespace {

bool write_all(int fd, const std::string &text) {
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The temporary file being written, for the interrupt handler: the name is
// complete before `temporary_set` says so.
char temporary_name[4096];
volatile std::sig_atomic_t temporary_set = 0;

void note_temporary(const char *name) {
    std::snprintf(temporary_name, sizeof temporary_name, "%s", name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temporary_set = 1;
}

void forget_temporary() {
    temporary_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void on_interrupt(int) {
    // Only async-signal-safe calls here.
    if (temporary_set) ::unlink(temporary_name);
    ::_exit(exit_interrupted);
}

std::runtime_error cannot_write(const std::string &path, int reason) {
    return std::runtime_error("cannot write " + path + " (" + std::strerror(reason) + ")");
}

}  // namespace

void exit_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

void check_output_path(const std::string &path) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw cannot_write(path, EISDIR);
    if (::stat(directory.c_str(), &info) != 0) throw cannot_write(path, errno);
    if (!S_ISDIR(info.st_mode)) throw cannot_write(path, ENOTDIR);
    if (::access(directory.c_str(), W_OK | X_OK) != 0) throw cannot_write(path, errno);
}

void write_file_atomically(const std::string &path, const std::string &text) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    std::string pattern = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // An interrupt waits until the handler knows the name of the new file
    // (at this point the evaluation threads have ended: this thread is the
    // only one that can take the signal).
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    const int fd = ::mkstemp(name.data());
    const int created = errno;
    if (fd >= 0) note_temporary(name.data());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) throw cannot_write(path, created);
    // mkstemp creates the file readable by its owner only; results get the
    // permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) {
        forget_temporary();
        return;
    }
    const int reason = ok ? errno : saved;
    ::unlink(name.data());
    forget_temporary();
    throw cannot_write(path, reason);
}

bool write_stdout(const std::string &text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return false;
    }
    return std::fflush(stdout) == 0;
}

}  // namespace orvane_cli
