// The commands other than `analyse` without their command line: reference,
// benchtop and diagnostics (each reads one file), codes and version. Each
// reads and checks its input, evaluates it and keeps what it found, so that
// the results can then be rendered in any format. The program and
// liborvane_host (host_api.h) both run this, so the two give the same
// messages, results and statuses.
#ifndef ORVANE_CLI_RUN_COMMAND_H
#define ORVANE_CLI_RUN_COMMAND_H

#include <functional>
#include <string>
#include <vector>

#include "analysis.h"
#include "report.h"

namespace orvane_cli {

struct CommandRequest {
    std::string command;                 // reference, benchtop, diagnostics, codes, version
    std::vector<std::string> arguments;  // the one FILE (`-`: standard input), or the CODEs
    std::string calibration;             // benchtop: replaces the session's own when not empty
};

struct CommandResult {
    int status = 2;  // the exit status (commands.h)
    // The results in a format; empty when the command writes nothing.
    std::function<std::string(Format)> render;
};

// Runs the command as the program does: every problem is one line to
// `error`. An unknown command or a wrong number of arguments is status 2
// with a line saying so. Errors other than those of the input files (out of
// memory) are thrown.
CommandResult run_command(const CommandRequest &request, const ErrorSink &error);

}  // namespace orvane_cli

#endif
