// Where `orvane` with no command finds the bundled example session.
#ifndef ORVANE_CLI_EXAMPLE_PATH_H
#define ORVANE_CLI_EXAMPLE_PATH_H

#include <string>

namespace orvane_cli {

// The example session installed next to the program
// (BINDIR/<examples_from_bindir>/session.json, e.g.
// bin/../share/orvane/examples/session.json), else source_tree_session
// (the build tree's program reads the source tree), else "" when neither
// exists.
std::string example_session(const std::string &examples_from_bindir,
                            const std::string &source_tree_session);

}  // namespace orvane_cli

#endif
