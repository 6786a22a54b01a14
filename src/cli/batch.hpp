#pragma once

#include "options.hpp"

namespace cli {

// The runs on many files: -m (each packed or unpacked on its own), -t
// (each unpacked into nothing) and -l (each listed). `args` holds the
// `count` arguments after the options: the command word, then the files.
// Returns the exit status: 1 when any file failed, or when the arguments
// are refused, which is said before any file is opened.
int run_files(Settings& settings, int count, char* const args[]);

}  // namespace cli
