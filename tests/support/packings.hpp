#pragma once

// The six packing commands as the C interface names their framings, and
// the framing rules written out plainly, for the tests of that interface.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// A file from its bare stream and the input's length, and whether its
// header's value does not fit 16 bits; for any table with a packing's
// framing and pad flag.
struct Framed {
    std::vector<std::uint8_t> file;
    bool wrapped = false;
};

template <class P>
Framed frame(const std::vector<std::uint8_t>& stream, std::size_t input_size, const P& p) {
    Framed f;
    const std::size_t s = stream.size();
    if (p.framing == LZSS_INPUT_SIZE) {
        f.file.push_back(static_cast<std::uint8_t>(input_size));
        f.file.push_back(static_cast<std::uint8_t>(input_size >> 8));
        f.wrapped = input_size > 0xFFFF;
    } else if (p.framing == LZSS_PACKED_LENGTH) {
        f.file.push_back(static_cast<std::uint8_t>((s + 2) >> 8));
        f.file.push_back(static_cast<std::uint8_t>(s + 2));
        f.wrapped = s + 2 > 0xFFFF;
    }
    for (const std::uint8_t b : stream) f.file.push_back(b);
    if (p.even && s % 2 == 1) f.file.push_back(static_cast<std::uint8_t>(s));
    return f;
}

}  // namespace test
