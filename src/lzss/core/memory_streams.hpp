#pragma once

// Block sources and sinks over memory, for in-process packing, tests and
// benchmarks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/block_streams.hpp"

namespace lzss {

struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// A fixed buffer; a write past its capacity fails.
struct MemorySink {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t size;
};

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

inline BlockSource block_source(MemorySource& in) {
    return {memory_read_block, &in};
}

inline BlockSink block_sink(MemorySink& out) {
    return {memory_write_block, &out};
}

}  // namespace lzss
