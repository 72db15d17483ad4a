// Writing results: to standard output, or to a file that is replaced in one
// step, so that a reader never sees a partial file and a failed run leaves
// the old file (or none) in place.
#ifndef ORVANE_CLI_OUTPUT_FILE_H
#define ORVANE_CLI_OUTPUT_FILE_H

#include <string>

namespace orvane_cli {

// Writes `text` into a temporary file beside `path`, flushes it to disk and
// renames it over `path`. On failure the temporary file is removed and a
// std::runtime_error says why.
void write_file_atomically(const std::string &path, const std::string &text);

// Writes text to standard output; false when that fails.
bool write_stdout(const std::string &text);

}  // namespace orvane_cli

#endif
