#include <cstring>

#include "lzss/codec.hpp"
#include "lzss/file_callbacks.hpp"
#include "lzss/memory_callbacks.hpp"

namespace lzss {

namespace {

// The decoding loop, over callables that read and write one byte each.
template <typename Read, typename Write>
void decode_with(LzssCodec& codec, Read read, Write write) {
    std::uint8_t* const window = codec.window;
    std::memset(window, 0, WINDOW_SIZE);
    unsigned w = 0;
    // The flag byte sits in the low 8 bits with eight 1 bits above it: when
    // bit 8 has shifted out, the group's eight units are used up.
    unsigned flags = 0;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = read();
            if (c < 0) return;
            flags = static_cast<unsigned>(c) | 0xFF00;
        }
        if (flags & 1) {
            const int c = read();
            if (c < 0 || write(c) < 0) return;
            window[w] = static_cast<std::uint8_t>(c);
            w = (w + 1) & WINDOW_MASK;
        } else {
            const int b0 = read();
            if (b0 < 0) return;
            const int b1 = read();
            if (b1 < 0) return;
            const unsigned pos = static_cast<unsigned>(b0 | ((b1 & 0x0F) << 8));
            const int len = (b1 >> 4) + MATCH_THRESHOLD + 1;
            // Byte by byte: a source that overlaps its own output repeats it.
            for (int k = 0; k < len; ++k) {
                const std::uint8_t c = window[(pos + k) & WINDOW_MASK];
                if (write(c) < 0) return;
                window[w] = c;
                w = (w + 1) & WINDOW_MASK;
            }
        }
    }
}

// Calls `read` and `write` directly when they are the installed callbacks,
// so that the compiler can inline them into the loop.
template <ByteReader read, ByteWriter write>
bool decode_direct(LzssCodec& codec) {
    if (codec.read_byte != read || codec.write_byte != write) return false;
    void* const source = codec.source;
    void* const sink = codec.sink;
    decode_with(
        codec, [source] { return read(source); }, [sink](int c) { return write(sink, c); });
    return true;
}

}  // namespace

void LzssCodec::decode() {
    if (decode_direct<file_read_byte, counted_file_write_byte>(*this) ||
        decode_direct<file_read_byte, file_write_byte>(*this) ||
        decode_direct<memory_read_byte, memory_write_byte>(*this)) {
        return;
    }
    // Any other callbacks go through the function pointers.
    decode_with(
        *this, [this] { return read_byte(source); }, [this](int c) { return write_byte(sink, c); });
}

}  // namespace lzss
