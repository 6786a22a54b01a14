#pragma once

// The framing rules, written once for the packers and the unpackers.

#include <array>
#include <cstdint>

namespace lzss::adapters {

// What surrounds a stream: nothing, a header holding the input's length
// (little-endian), or one holding the stream's length plus the header's
// (big-endian). The C interface's lzss_framing names them.
enum class Framing { bare, input_size, packed_length };

inline constexpr int HEADER_SIZE = 2;

constexpr bool has_header(Framing framing) {
    return framing != Framing::bare;
}

// Readers of a header see only its low 16 bits.
constexpr bool header_fits(std::uint64_t value) {
    return value <= 0xFFFF;
}

// What surrounds a stream of `packed_size` bytes packed from `input_bytes`.
struct Frame {
    std::uint64_t header_value;                    // before it is cut to 16 bits
    std::array<std::uint8_t, HEADER_SIZE> header;  // at offset 0, when there is a header
    int pad;                                       // the byte after the stream, or -1
};

// The one definition of every framing: the header holds the input length
// (little-endian) or the stream length + 2 (big-endian); with `even`, an odd
// stream is followed by the low 8 bits of its length. The header never
// counts towards the parity.
constexpr Frame frame_for(Framing framing, bool even, std::uint64_t input_bytes,
                          std::int64_t packed_size) {
    const std::uint64_t value = framing == Framing::input_size
                                    ? input_bytes
                                    : static_cast<std::uint64_t>(packed_size) + HEADER_SIZE;
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    const auto high = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    Frame frame{value, {high, low}, -1};
    if (framing == Framing::input_size) frame.header = {low, high};
    if (even && (packed_size & 1) != 0) frame.pad = static_cast<int>(packed_size & 0xFF);
    return frame;
}

// Whether a framed file's header agrees with what follows it: `rest` bytes
// after the header, which unpack to `unpacked` bytes. An input-size header
// must hold the unpacked length; a packed-length header the stream length
// S + 2, where the rest is S bytes, or S + 1 with S odd (the pad byte, which
// unpacks to nothing). Both hold only the low 16 bits. A bare stream has no
// header to disagree with.
constexpr bool header_matches(Framing framing, std::array<std::uint8_t, HEADER_SIZE> header,
                              std::uint64_t rest, std::uint64_t unpacked) {
    const std::uint64_t little = header[0] | static_cast<std::uint64_t>(header[1]) << 8;
    const std::uint64_t big = header[1] | static_cast<std::uint64_t>(header[0]) << 8;
    switch (framing) {
        case Framing::input_size:
            return little == (unpacked & 0xFFFF);
        case Framing::packed_length: {
            const std::uint64_t value = big;
            if (((rest + HEADER_SIZE) & 0xFFFF) == value) return true;
            const std::uint64_t padded = rest - 1;
            return rest > 0 && (padded & 1) != 0 && ((padded + HEADER_SIZE) & 0xFFFF) == value;
        }
        case Framing::bare:
            break;
    }
    return true;
}

}  // namespace lzss::adapters
