#pragma once

#include <cstdio>

#include "handlers.hpp"
#include "os.hpp"

namespace cli {

// The steps of a run on one input and one output that every form of the
// command line shares (run.cpp has them).

// Sends messages and warnings where `streams` allows.
void route(const os::MessageStreams& streams);

// Where the progress of a run on these files may be drawn, or null.
std::FILE* progress_terminal(const os::MessageStreams& streams, const os::Input& input,
                             const os::Output& output);

// Closes both files after a handler has run, puts a complete output in
// place (else abandons it) and reports what went wrong, or with `verbose`
// what was done; `quiet` keeps the warnings back. Whether it all succeeded.
bool finish(os::Input& input, const char* input_path, os::Output& output, const char* output_path,
            Outcome outcome, const Summary& summary, bool verbose, bool quiet);

}  // namespace cli
