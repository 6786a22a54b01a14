#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<std::uint8_t>;

// Bytes from a hex listing such as "07 61 62 63" (blanks ignored).
Bytes hex(const std::string& listing);
Bytes text(const std::string& s);
std::string to_hex(const Bytes& bytes);

// encode and decode over memory, through fresh contexts.
Bytes pack(const Bytes& input, std::int64_t* packed_size = nullptr);
Bytes unpack(const Bytes& stream);
// decode into a sink that takes at most `capacity` bytes; with
// `opaque_callbacks`, through callbacks the codec does not recognise.
Bytes unpack_into(const Bytes& stream, std::size_t capacity, bool opaque_callbacks);

// Deterministic data generators for round trips.
Bytes random_bytes(std::size_t size, std::uint32_t seed);
Bytes alphabet_bytes(std::size_t size, int alphabet, std::uint32_t seed);

}  // namespace test
