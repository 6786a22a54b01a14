#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lzss/file_callbacks.hpp"
#include "lzss/memory_callbacks.hpp"

namespace lzss {

// Block forms of the known byte callbacks: the same bytes through the same
// handles, many per call. Where the codec recognises a byte callback it may
// use its block form instead; what reaches the sink does not change.

// Fills up to n bytes; fewer only at the end of input or on a read failure.
using BlockReader = std::size_t (*)(void* source, std::uint8_t* to, std::size_t n);
// Writes n bytes; returns how many were accepted, fewer only on a failure.
using BlockWriter = std::size_t (*)(void* sink, const std::uint8_t* from, std::size_t n);

inline std::size_t file_read_block(void* file, std::uint8_t* to, std::size_t n) {
    return std::fread(to, 1, n, static_cast<std::FILE*>(file));
}

inline std::size_t file_write_block(void* file, const std::uint8_t* from, std::size_t n) {
    return std::fwrite(from, 1, n, static_cast<std::FILE*>(file));
}

inline std::size_t counted_file_write_block(void* counted, const std::uint8_t* from,
                                            std::size_t n) {
    auto* stream = static_cast<CountedFile*>(counted);
    const std::size_t written = file_write_block(stream->file, from, n);
    stream->bytes += written;
    return written;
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

}  // namespace lzss
