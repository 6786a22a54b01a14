#pragma once

#include <cstdio>

namespace cli {

// What a handler works on: both streams are open and stay open; the front
// end closes them and checks their error state afterwards.
struct Job {
    std::FILE* input;
    std::FILE* output;
    const char* output_path;
};

// Returns 0, or -1 when the output could not be completed in a way the
// stream's error state does not show (it cannot be positioned).
using Handler = int (*)(const Job& job);

int unpack(const Job& job, bool even);

}  // namespace cli
