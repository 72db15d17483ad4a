#include "output_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

}  // namespace

// The temporary file is created new (never an existing one), written,
// flushed to disk and moved over the target, which Windows replaces in one
// step.
void write_file_atomically(const std::string &path, const std::string &text) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    const std::string stem = (directory / ("." + target.filename().string() + ".tmp-")).string();
    std::string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS &&
                               attempt < 100;
         ++attempt) {
        name = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot write " + path + " (" + system_message(error) + ")");
    }
    bool ok = true;
    const char *data = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(file, data, chunk, &written, nullptr) != 0;
        data += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    if (!ok) error = GetLastError();
    ok = CloseHandle(file) != 0 && ok;
    if (ok && MoveFileExA(name.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return;
    }
    if (ok) error = GetLastError();
    DeleteFileA(name.c_str());
    throw std::runtime_error("cannot write " + path + " (" + system_message(error) + ")");
}

#else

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

}  // namespace

void write_file_atomically(const std::string &path, const std::string &text) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    std::string pattern = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path + " (" + std::strerror(errno) + ")");
    }
    // mkstemp creates the file readable by its owner only; results get the
    // permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) return;
    const int reason = ok ? errno : saved;
    ::unlink(name.data());
    throw std::runtime_error("cannot write " + path + " (" + std::strerror(reason) + ")");
}

#endif

bool write_stdout(const std::string &text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return false;
    }
    return std::fflush(stdout) == 0;
}

}  // namespace orvane_cli
