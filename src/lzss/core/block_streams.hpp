#pragma once

// Where the codec's bytes come from and go to: blocks through a reader and
// a writer over opaque handles, which the caller installs. The codec never
// opens or positions anything itself.

#include <cstddef>
#include <cstdint>

namespace lzss {

// A reader fills up to n bytes, fewer only at the end of input or on a read
// failure; a writer returns how many of the n bytes it accepted, fewer only
// on a failure.
using BlockReader = std::size_t (*)(void* source, std::uint8_t* to, std::size_t n);
using BlockWriter = std::size_t (*)(void* sink, const std::uint8_t* from, std::size_t n);

// A reader with its handle.
struct BlockSource {
    BlockReader read;
    void* handle;

    std::size_t operator()(std::uint8_t* to, std::size_t n) const { return read(handle, to, n); }
};

// A writer with its handle.
struct BlockSink {
    BlockWriter write;
    void* handle;

    std::size_t operator()(const std::uint8_t* from, std::size_t n) const {
        return write(handle, from, n);
    }
};

}  // namespace lzss
