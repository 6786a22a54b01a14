#include "bytes.hpp"

#include <cstdio>
#include <memory>
#include <random>

#include "lzss/codec.hpp"
#include "lzss/memory_callbacks.hpp"

namespace test {

Bytes hex(const std::string& listing) {
    Bytes out;
    std::string digits;
    for (char c : listing) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string to_hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

namespace {

// The memory callbacks under other names, which the codec does not know and
// so must call through its pointers, byte by byte.
int opaque_read(void* source) {
    return lzss::memory_read_byte(source);
}
int opaque_write(void* sink, int c) {
    return lzss::memory_write_byte(sink, c);
}

// One encode or decode into a sink of `capacity` bytes.
Bytes code(const Bytes& input, std::size_t capacity, bool packing, std::int64_t* packed_size,
           bool opaque = false) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    Bytes out(capacity);
    lzss::MemorySink sink{out.data(), out.size(), 0};
    auto codec = std::make_unique<lzss::LzssCodec>();
    codec->source = &in;
    codec->sink = &sink;
    codec->read_byte = opaque ? opaque_read : lzss::memory_read_byte;
    codec->write_byte = opaque ? opaque_write : lzss::memory_write_byte;
    if (packing) {
        codec->encode();
    } else {
        codec->decode();
    }
    if (packed_size != nullptr) *packed_size = codec->packed_size;
    out.resize(sink.size);
    return out;
}

}  // namespace

Bytes pack(const Bytes& input, std::int64_t* packed_size) {
    return code(input, input.size() + (input.size() + 7) / 8, true, packed_size);
}

Bytes unpack_into(const Bytes& stream, std::size_t capacity, bool opaque_callbacks) {
    return code(stream, capacity, false, nullptr, opaque_callbacks);
}

// No stream unpacks to more than 9 bytes for each of its own.
Bytes unpack(const Bytes& stream) {
    return code(stream, 9 * stream.size(), false, nullptr);
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    return alphabet_bytes(size, 256, seed);
}

Bytes alphabet_bytes(std::size_t size, int alphabet, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(pick(rng));
    return out;
}

}  // namespace test
