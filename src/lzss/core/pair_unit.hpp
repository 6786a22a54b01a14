#pragma once

#include <cstdint>

#include "core/constants.hpp"

namespace lzss {

// A pair unit is two bytes. B0 holds bits 0..7 of the window position; B1
// holds bits 8..11 in its low nibble and the length less 3 in its high one.

inline constexpr unsigned pair_position(unsigned b0, unsigned b1) {
    return b0 | ((b1 & 0x0F) << 8);
}

inline constexpr unsigned pair_length(unsigned b1) {
    return (b1 >> 4) + MATCH_THRESHOLD + 1;
}

inline constexpr std::uint8_t pair_byte0(unsigned pos) {
    return static_cast<std::uint8_t>(pos & 0xFF);
}

inline constexpr std::uint8_t pair_byte1(unsigned pos, unsigned len) {
    return static_cast<std::uint8_t>(((pos >> 8) & 0x0F) | ((len - (MATCH_THRESHOLD + 1)) << 4));
}

}  // namespace lzss
