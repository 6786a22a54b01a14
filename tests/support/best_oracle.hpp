#pragma once

#include <cstdint>

#include "bytes.hpp"

namespace test {

// The fewest bits (9 per literal, 17 per pair) of any stream that unpacks
// to `input` using pairs that reach back no more than 4078 bytes, found by
// trying at every position every window position and length on a copy of
// the decoder's window. Slow: for inputs of a few dozen bytes.
std::uint64_t shortest_bits(const Bytes& input);

// What a stream holds: its units, the bits they take, and the farthest any
// pair reaches back (1..4096: a distance counts from the byte it makes).
struct StreamUnits {
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    unsigned farthest = 0;
    std::uint64_t bits() const { return 9 * literals + 17 * pairs; }
};
StreamUnits stream_units(const Bytes& stream);

}  // namespace test
