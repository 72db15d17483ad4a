// Writing results: to standard output, or to a file that is replaced in one
// step, so that a reader never sees a partial file and a failed run leaves
// the old file (or none) in place.
#ifndef ORVANE_CLI_OUTPUT_FILE_H
#define ORVANE_CLI_OUTPUT_FILE_H

#include <string>
#include <vector>

namespace orvane_cli {

// Both write `text` followed by each of `more` in order (none when more is
// null), without joining them first.

// Writes into a temporary file beside `path`, flushes it to disk and
// renames it over `path`. On failure the temporary file is removed and a
// std::runtime_error says why.
void write_file_atomically(const std::string &path, const std::string &text,
                           const std::vector<std::string> *more = nullptr);

// Writes to standard output; false when that fails.
bool write_stdout(const std::string &text, const std::vector<std::string> *more = nullptr);

// Throws the std::runtime_error that write_file_atomically would throw when
// `path` cannot be written: its directory is missing, is not a directory or
// is not writable, or `path` is a directory. Run before the work, so that a
// long run does not end in a failure to write.
void check_output_path(const std::string &path);

// From now on an interrupt (SIGINT; on Windows the console's Ctrl-C or
// Ctrl-Break event) ends the program at once with status 130 (the shell's
// 128 + 2), removing the temporary file of an output being written: the
// target is left as it was.
inline constexpr int exit_interrupted = 130;
void exit_on_interrupt();

}  // namespace orvane_cli

#endif
