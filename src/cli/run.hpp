#pragma once

namespace cli {

// The whole command line: lzsspack [OPTION]... COMMAND INPUT OUTPUT, with
// the arguments in UTF-8 (argv[0], the program's name, is not used).
// Returns the exit status. Both the tool's main and the Python module's
// main call it.
int run(int argc, char* argv[]);

}  // namespace cli
