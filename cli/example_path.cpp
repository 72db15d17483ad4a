/*
 * Finds the bundled example session, looking relative to the running program first and then at the
 * source tree path, and returns an empty string when neither is a regular file.
 */
#include "example_path.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane_cli {

namespace {

// The running program's own file, or an empty path where it cannot be
// found out.
std::filesystem::path own_executable() {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    // A return of 0 is a failure, and a length equal to the buffer size means the path was cut
    // off.
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return {};
    return std::filesystem::path(buffer, buffer + n);
#else
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
#endif
}

bool is_file(const std::filesystem::path &p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string example_session(const std::string &examples_from_bindir,
                            const std::string &source_tree_session) {
    const std::filesystem::path program = own_executable();
    if (!program.empty()) {
        // For /usr/bin/orvane and ../share/orvane/examples this gives
        // /usr/share/orvane/examples/session.json.
        const std::filesystem::path installed =
            (program.parent_path() / examples_from_bindir / "session.json").lexically_normal();
        if (is_file(installed)) return installed.string();
    }
    if (is_file(source_tree_session)) return source_tree_session;
    return {};
}

}  // namespace orvane_cli
