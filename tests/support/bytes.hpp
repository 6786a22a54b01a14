#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lzss::tree {
struct ChainRules;
}

namespace test {

using Bytes = std::vector<std::uint8_t>;

// Bytes from a hex listing such as "07 61 62 63" (blanks ignored).
Bytes hex(const std::string& listing);
Bytes text(const std::string& s);
std::string to_hex(const Bytes& bytes);

// encode and decode over memory, through fresh contexts (coding.cpp, for
// the tests that may look inside the codec).
Bytes pack(const Bytes& input, std::int64_t* packed_size = nullptr);
// encode with the trees keeping chains by `rules`.
Bytes pack(const Bytes& input, const lzss::tree::ChainRules& rules);
Bytes unpack(const Bytes& stream);
// decode into a sink that takes at most `capacity` bytes; with
// `byte_by_byte`, through byte callbacks alone rather than block forms.
Bytes unpack_into(const Bytes& stream, std::size_t capacity, bool byte_by_byte);

// Deterministic data generators for round trips.
Bytes random_bytes(std::size_t size, std::uint32_t seed);
Bytes alphabet_bytes(std::size_t size, int alphabet, std::uint32_t seed);
// Text and executable-like data made from a seed alone, the same on every
// machine, with the repeats real files have.
Bytes prose(std::size_t size, std::uint32_t seed);
// Big-endian 16-bit counters from 1: no three bytes repeat, in the data or
// against the window's zeros, so every unit is a literal and the stream is
// n + ceil(n / 8) bytes long.
Bytes all_literals(std::size_t n);
Bytes machine_code(std::size_t size, std::uint32_t seed);
// Half prose (from `seed`), then machine code (from seed + 1).
Bytes text_and_code(std::size_t size, std::uint32_t seed);
// Random bytes that repeat at `distance`: every match lies that far back.
Bytes repeats_at(std::size_t size, std::size_t distance, std::uint32_t seed);
// Keys in sorted order, which grow the match trees into long chains:
// big-endian counters of `width` bytes from `start` by `step` (negative
// counts down), and zero-padded decimal numbers from `start`, one a line.
Bytes counters(std::size_t size, int width, std::uint64_t start, std::int64_t step = 1);
Bytes sorted_lines(std::size_t size, unsigned start = 0);

}  // namespace test
