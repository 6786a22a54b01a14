#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codec.hpp"

namespace lzss {

// Byte and block callbacks over memory, for in-process packing, tests and
// benchmarks.

struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

inline int memory_read_byte(void* source) {
    auto* in = static_cast<MemorySource*>(source);
    return in->pos < in->size ? in->data[in->pos++] : -1;
}

// A fixed buffer; a write past its capacity fails.
struct MemorySink {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t size;
};

inline int memory_write_byte(void* sink, int c) {
    auto* out = static_cast<MemorySink*>(sink);
    if (out->size == out->capacity) return -1;
    out->data[out->size++] = static_cast<std::uint8_t>(c);
    return 0;
}

inline std::size_t memory_read_block(void* source, std::uint8_t* to, std::size_t n) {
    auto* in = static_cast<MemorySource*>(source);
    const std::size_t taken = std::min(n, in->size - in->pos);
    if (taken != 0) std::memcpy(to, in->data + in->pos, taken);
    in->pos += taken;
    return taken;
}

inline std::size_t memory_write_block(void* sink, const std::uint8_t* from, std::size_t n) {
    auto* out = static_cast<MemorySink*>(sink);
    const std::size_t put = std::min(n, out->capacity - out->size);
    if (put != 0) std::memcpy(out->data + out->size, from, put);
    out->size += put;
    return put;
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

// Points the codec at `in` and `out` through all four memory callbacks.
inline void use_memory(LzssCodec& codec, MemorySource& in, MemorySink& out) {
    codec.source = &in;
    codec.sink = &out;
    codec.read_byte = memory_read_byte;
    codec.write_byte = memory_write_byte;
    codec.read_block = memory_read_block;
    codec.write_block = memory_write_block;
}

}  // namespace lzss
