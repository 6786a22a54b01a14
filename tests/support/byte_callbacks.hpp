#pragma once

// Byte-at-a-time callbacks over memory, and the codec's coding done through
// them, for the tests and fuzz targets that check the block paths against
// the plainest one. The library itself moves blocks only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/block_streams.hpp"
#include "core/constants.hpp"
#include "core/memory_streams.hpp"
#include "core/pair_unit.hpp"

namespace test {

// Returns the next byte as 0..255, or -1 at the end of input or on a read
// failure. Once it has returned -1 it keeps returning -1.
using ByteReader = int (*)(void* source);
// Emits the low 8 bits of c; returns 0 when the byte was written, -1 if not.
using ByteWriter = int (*)(void* sink, int c);

inline int memory_read_byte(void* source) {
    auto* in = static_cast<lzss::MemorySource*>(source);
    return in->pos < in->size ? in->data[in->pos++] : -1;
}

inline int memory_write_byte(void* sink, int c) {
    auto* out = static_cast<lzss::MemorySink*>(sink);
    if (out->size == out->capacity) return -1;
    out->data[out->size++] = static_cast<std::uint8_t>(c);
    return 0;
}

// Appends to a std::vector (the handle), which grows as needed. Running out
// of memory is a failed write like any other, not an exception.
inline int vector_write_byte(void* vector, int c) {
    try {
        static_cast<std::vector<std::uint8_t>*>(vector)->push_back(static_cast<std::uint8_t>(c));
    } catch (...) {
        return -1;
    }
    return 0;
}

// A block source and a block sink that move every byte through a byte
// callback, one call each.
struct ByteSource {
    ByteReader read;
    void* source;

    static std::size_t block(void* self, std::uint8_t* to, std::size_t n) {
        auto& s = *static_cast<ByteSource*>(self);
        for (std::size_t i = 0; i < n; ++i) {
            const int c = s.read(s.source);
            if (c < 0) return i;
            to[i] = static_cast<std::uint8_t>(c);
        }
        return n;
    }
    lzss::BlockSource blocks() { return {block, this}; }
};

struct ByteSink {
    ByteWriter write;
    void* sink;

    static std::size_t block(void* self, const std::uint8_t* from, std::size_t n) {
        auto& s = *static_cast<ByteSink*>(self);
        for (std::size_t i = 0; i < n; ++i) {
            if (s.write(s.sink, from[i]) < 0) return i;
        }
        return n;
    }
    lzss::BlockSink blocks() { return {block, this}; }
};

// A bare stream unpacked a byte at a time through the callbacks, until its
// end or the first failed write: the decoder the block decoders must match.
inline void decode_bytes(ByteReader read, void* source, ByteWriter write, void* sink) {
    using lzss::WINDOW_MASK;
    std::uint8_t window[lzss::WINDOW_SIZE] = {};
    unsigned w = 0;
    // The flag byte sits in the low 8 bits with eight 1 bits above it: when
    // bit 8 has shifted out, the group's eight units are used up.
    unsigned flags = 0;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = read(source);
            if (c < 0) return;
            flags = static_cast<unsigned>(c) | 0xFF00;
        }
        if (flags & 1) {
            const int c = read(source);
            if (c < 0 || write(sink, c) < 0) return;
            window[w] = static_cast<std::uint8_t>(c);
            w = (w + 1) & WINDOW_MASK;
        } else {
            const int b0 = read(source);
            if (b0 < 0) return;
            const int b1 = read(source);
            if (b1 < 0) return;
            const unsigned pos = lzss::pair_position(b0, b1);
            const unsigned len = lzss::pair_length(b1);
            // Byte by byte: a source that overlaps its own output repeats it.
            for (unsigned k = 0; k < len; ++k) {
                const std::uint8_t c = window[(pos + k) & WINDOW_MASK];
                if (write(sink, c) < 0) return;
                window[w] = c;
                w = (w + 1) & WINDOW_MASK;
            }
        }
    }
}

}  // namespace test
