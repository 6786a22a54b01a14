#pragma once

// The six packing commands as the C interface names their framings, for
// the tests of that interface.

#include "lzss/lzss.h"

namespace test {

struct Packing {
    const char* word;
    lzss_framing framing;
    int even;
};

inline constexpr Packing PACKINGS[] = {
    {"lzss", LZSS_BARE, 0},
    {"lzssE", LZSS_BARE, 1},
    {"encode1", LZSS_INPUT_SIZE, 0},
    {"encode1E", LZSS_INPUT_SIZE, 1},
    {"encode", LZSS_PACKED_LENGTH, 0},
    {"encodeE", LZSS_PACKED_LENGTH, 1},
};

}  // namespace test
