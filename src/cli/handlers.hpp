#pragma once

#include <cstdio>

#include "lzss/framing.hpp"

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

// Packs the whole input into the output, framed; `even` adds the pad byte.
int pack(const Job& job, lzss::Framing framing, bool even);

// Unpacks a bare stream; `even` pads an odd output with one 0x00 byte.
int unpack(const Job& job, bool even);

}  // namespace cli
