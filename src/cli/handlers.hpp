#pragma once

#include <cstdint>
#include <cstdio>

#include "lzss/lzss.hpp"

namespace cli {

// A header value too large for its 2 bytes, which the front end warns of
// once the output is in place.
struct Overflow {
    const char* what = nullptr;  // "input size" or "packed length"; null when all fit
    std::uint64_t value = 0;
};

// What a handler works on: both streams are open and stay open; the front
// end closes them and checks their error state afterwards.
struct Job {
    std::FILE* input;
    std::FILE* output;
    // Where the output's bytes start, or -1 when it cannot be positioned.
    std::int64_t output_start;
    Overflow* overflow;
    // The output keeps nothing (the null device): a header needs no position.
    bool output_discards = false;
};

// How a handler ended, beyond what the streams' error states show.
enum class Outcome {
    done,
    cant_read,      // reading the input failed
    cant_write,     // a write failed, the output could not be positioned, or its header
                    // landed elsewhere
    bad_header,     // a framed input's header disagrees with its stream
    out_of_memory,  // no memory for the codec's state
};

using Handler = Outcome (*)(const Job& job);

// Packs the whole input into the output, framed; `even` adds the pad byte.
Outcome pack(const Job& job, lzss::Framing framing, bool even);

// Unpacks a bare stream; `even` pads an odd output with one 0x00 byte.
Outcome unpack(const Job& job, bool even);

// Unpacks a framed file; bad_header when its header disagrees with its
// stream, and the output is then discarded.
Outcome unpack_framed(const Job& job, lzss::Framing framing);

}  // namespace cli
