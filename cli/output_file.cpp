#include "output_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvane_cli {

#if defined(_WIN32)

namespace {

std::string system_message(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text, length);
}

std::runtime_error cannot_write(const std::string &path, const std::string &reason) {
    return std::runtime_error("cannot write " + path + " (" + reason + ")");
}

// The reasons that have one on every system say it in the same words.
std::string reason_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case ERROR_DIRECTORY: return std::strerror(ENOTDIR);
    default: return system_message(code);
    }
}

// The temporary file being written, for the interrupt handler, which runs
// on a thread of its own: `temporary_lock` is held while the file is
// created and named here, and while it is renamed and forgotten.
std::mutex temporary_lock;
std::string temporary_name;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Held until the process has ended: the file is not renamed after this.
    temporary_lock.lock();
    // The file is open with FILE_SHARE_DELETE: it goes when its handle is
    // closed as the process ends.
    if (!temporary_name.empty()) DeleteFileA(temporary_name.c_str());
    TerminateProcess(GetCurrentProcess(), exit_interrupted);
    return TRUE;
}

}  // namespace

void exit_on_interrupt() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // A process started in a process group of its own begins with Ctrl-C
    // ignored.
    SetConsoleCtrlHandler(nullptr, FALSE);
}

void check_output_path(const std::string &path) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    const DWORD target_attributes = GetFileAttributesA(path.c_str());
    if (target_attributes != INVALID_FILE_ATTRIBUTES &&
        (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw cannot_write(path, std::strerror(EISDIR));
    }
    const DWORD attributes = GetFileAttributesA(directory.string().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw cannot_write(path, reason_of(GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw cannot_write(path, std::strerror(ENOTDIR));
    }
    // Whether a file can be made there: a probe that is gone when closed.
    const std::string probe = (directory / ("." + target.filename().string() + ".probe-" +
                                            std::to_string(GetCurrentProcessId())))
                                  .string();
    const HANDLE file =
        CreateFileA(probe.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS) throw cannot_write(path, reason_of(error));
        return;
    }
    CloseHandle(file);
}

// The temporary file is created new (never an existing one), written,
// flushed to disk and moved over the target, which Windows replaces in one
// step.
void write_file_atomically(const std::string &path, const std::string &text,
                           const std::vector<std::string> *more) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    const std::string stem = (directory / ("." + target.filename().string() + ".tmp-")).string();
    std::string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    {
        const std::lock_guard<std::mutex> hold(temporary_lock);
        for (unsigned attempt = 0;
             file == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS && attempt < 100;
             ++attempt) {
            name = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
            file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) error = GetLastError();
        }
        if (file != INVALID_HANDLE_VALUE) temporary_name = name;
    }
    if (file == INVALID_HANDLE_VALUE) throw cannot_write(path, system_message(error));
    bool ok = true;
    const auto write_part = [&](const std::string &part) {
        const char *data = part.data();
        std::size_t left = part.size();
        while (ok && left > 0) {
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD written = 0;
            ok = WriteFile(file, data, chunk, &written, nullptr) != 0;
            data += written;
            left -= written;
        }
    };
    write_part(text);
    if (more) {
        for (const std::string &part : *more) write_part(part);
    }
    ok = ok && FlushFileBuffers(file) != 0;
    if (!ok) error = GetLastError();
    ok = CloseHandle(file) != 0 && ok;
    const std::lock_guard<std::mutex> hold(temporary_lock);
    temporary_name.clear();
    if (ok && MoveFileExA(name.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return;
    }
    if (ok) error = GetLastError();
    DeleteFileA(name.c_str());
    throw cannot_write(path, system_message(error));
}

#else

namespace {

// Writes text, then each of `more`, a batch of pieces per system call.
bool write_all(int fd, const std::string &text, const std::vector<std::string> *more) {
#if defined(IOV_MAX)
    constexpr std::size_t batch = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr std::size_t batch = 16;
#endif
    const std::size_t count = 1 + (more ? more->size() : 0);
    const auto piece = [&](std::size_t i) -> const std::string & {
        return i == 0 ? text : (*more)[i - 1];
    };
    iovec pieces[batch];
    std::size_t next = 0;   // the first piece not yet in `pieces`
    std::size_t used = 0;   // pieces[0, used) are still to write
    std::size_t first = 0;  // the first of them still to write
    for (;;) {
        if (first == used) {  // refill, leaving out empty pieces
            first = used = 0;
            for (; next < count && used < batch; ++next) {
                const std::string &p = piece(next);
                if (p.empty()) continue;
                pieces[used].iov_base = const_cast<char *>(p.data());
                pieces[used].iov_len = p.size();
                ++used;
            }
            if (used == 0) return true;
        }
        const ssize_t written =
            ::writev(fd, pieces + first, static_cast<int>(used - first));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Past what was written: whole pieces, then part of one.
        std::size_t left = static_cast<std::size_t>(written);
        while (first < used && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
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

void write_file_atomically(const std::string &path, const std::string &text,
                           const std::vector<std::string> *more) {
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
    ok = ok && write_all(fd, text, more) && ::fsync(fd) == 0;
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

#endif

bool write_stdout(const std::string &text, const std::vector<std::string> *more) {
    std::size_t size = text.size();
    if (more) {
        for (const std::string &part : *more) size += part.size();
    }
#if defined(F_SETPIPE_SZ)
    // Into a pipe, a large output goes in fewer, larger pieces when the pipe
    // holds more (the reader wakes the writer less often); where the pipe
    // cannot grow, it stays as it is.
    constexpr int large = 1 << 20;
    struct stat out {};
    if (size > (std::size_t{1} << 16) && ::fstat(STDOUT_FILENO, &out) == 0 &&
        S_ISFIFO(out.st_mode) && ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < large) {
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, large);
    }
#endif
#if defined(_WIN32)
    const auto put = [](const std::string &part) {
        return part.empty() || std::fwrite(part.data(), 1, part.size(), stdout) == part.size();
    };
    bool ok = put(text);
    if (more) {
        for (std::size_t i = 0; ok && i < more->size(); ++i) ok = put((*more)[i]);
    }
    return ok && std::fflush(stdout) == 0;
#else
    // Past the stream's buffer (flushed first), straight to the descriptor.
    return std::fflush(stdout) == 0 && write_all(STDOUT_FILENO, text, more);
#endif
}

}  // namespace orvane_cli
