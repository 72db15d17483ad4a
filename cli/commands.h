// The commands of `orvane`.
#ifndef ORVANE_CLI_COMMANDS_H
#define ORVANE_CLI_COMMANDS_H

namespace orvane_cli {

// Exit statuses.
inline constexpr int exit_clean = 0;      // every measurement without codes
inline constexpr int exit_findings = 1;   // some measurement raised codes (or a diagnostic failed)
inline constexpr int exit_bad_input = 2;  // bad input file or usage

// Parses the command line and runs the command; returns the exit status.
int run_command_line(int argc, char **argv);

}  // namespace orvane_cli

#endif
