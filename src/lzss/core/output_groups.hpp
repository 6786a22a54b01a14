#pragma once

// Where packed units go: groups of eight behind their flag byte, handed to
// the sink in blocks or byte by byte. The single-thread and the threaded
// packer share these, so the sink sees the same calls from both.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/codec.hpp"
#include "core/pair_unit.hpp"

namespace lzss {

// Output gathered into blocks for the block writer.
class BlockOutput {
  public:
    BlockOutput(BlockWriter write, void* sink) : write_(write), sink_(sink) {}

    // Takes n bytes; false once a write has failed.
    bool put(const std::uint8_t* from, std::size_t n) {
        if (SIZE - size_ < n && !finish()) return false;
        assert(n <= SIZE - size_);  // a group at a time, far below the buffer's size
        std::memcpy(buffer_ + size_, from, n);
        size_ += n;
        return true;
    }

    // Hands over what is gathered; false if the sink did not take it all.
    bool finish() {
        const bool ok = write_(sink_, buffer_, size_) == size_;
        size_ = 0;
        return ok;
    }

  private:
    static constexpr std::size_t SIZE = 32 * 1024;

    BlockWriter write_;
    void* sink_;
    std::size_t size_ = 0;
    std::uint8_t buffer_[SIZE];
};

// Output through the byte writer, one call per byte.
class ByteOutput {
  public:
    ByteOutput(ByteWriter write, void* sink) : write_(write), sink_(sink) {}

    bool put(const std::uint8_t* from, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (write_(sink_, from[i]) < 0) return false;
        }
        return true;
    }

    bool finish() { return true; }

  private:
    ByteWriter write_;
    void* sink_;
};

// One flag byte and up to eight units of at most two bytes.
struct Group {
    std::uint8_t bytes[1 + 2 * 8];
    unsigned mask = 1;
    int ptr = 1;

    Group() { bytes[0] = 0; }

    void add_literal(std::uint8_t c) {
        bytes[0] |= mask;
        bytes[ptr++] = c;
    }

    // A pair for `len` bytes from stream position `pos`.
    void add_pair(unsigned pos, unsigned len) {
        bytes[ptr++] = pair_byte0(pos);
        bytes[ptr++] = pair_byte1(pos, len);
    }

    // Counts the unit just added; true when it was the group's eighth.
    bool complete() {
        mask = (mask << 1) & 0xFF;
        return mask == 0;
    }

    // Hands the group to `out` and starts the next; false when a write failed.
    template <typename Output>
    bool flush(LzssCodec& codec, Output& out) {
        const bool ok = out.put(bytes, static_cast<std::size_t>(ptr));
        codec.packed_size += ptr;
        bytes[0] = 0;
        mask = 1;
        ptr = 1;
        return ok;
    }
};

}  // namespace lzss
