#pragma once

#include <array>
#include <cstdint>

namespace lzss {

// How a packed stream is framed in its file.
enum class Framing {
    bare,           // the stream alone
    input_size,     // 2-byte little-endian input length, then the stream
    packed_length,  // 2-byte big-endian stream length + 2, then the stream
};

inline constexpr int HEADER_SIZE = 2;

constexpr bool has_header(Framing framing) {
    return framing != Framing::bare;
}

// The number the header stands for, before it is cut to 16 bits.
constexpr std::uint64_t header_value(Framing framing, std::uint64_t input_bytes,
                                     std::int64_t packed_size) {
    return framing == Framing::input_size ? input_bytes
                                          : static_cast<std::uint64_t>(packed_size) + HEADER_SIZE;
}

// Readers of the header see only its low 16 bits.
constexpr bool header_fits(std::uint64_t value) {
    return value <= 0xFFFF;
}

constexpr std::array<std::uint8_t, HEADER_SIZE> header_bytes(Framing framing, std::uint64_t value) {
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    const auto high = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    if (framing == Framing::input_size) return {low, high};
    return {high, low};
}

// With even padding, an odd stream is followed by one byte holding the low 8
// bits of its length; the header never counts towards the parity. Returns
// that byte, or -1 when no pad byte is due.
constexpr int pad_byte(bool even, std::int64_t packed_size) {
    return even && (packed_size & 1) != 0 ? static_cast<int>(packed_size & 0xFF) : -1;
}

}  // namespace lzss
