// orvane: the command-line host of the grain analyser's calculation core.
#include "commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char **argv) {
#if defined(_WIN32)
    // Input, results and messages byte for byte as on every other system: no
    // "\r" added before each "\n" or taken away, and no end of input at a ^Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return orvane_cli::run_command_line(argc, argv);
}
