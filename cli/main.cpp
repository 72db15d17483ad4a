// orvane: the command-line host of the grain analyser's calculation core.
#include "commands.h"

int main(int argc, char **argv) { return orvane_cli::run_command_line(argc, argv); }
