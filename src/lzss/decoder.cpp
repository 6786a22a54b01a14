#include <cstring>

#include "lzss/codec.hpp"

namespace lzss {

void LzssCodec::decode() {
    std::memset(window, 0, WINDOW_SIZE);
    unsigned w = 0;
    // The flag byte sits in the low 8 bits with eight 1 bits above it: when
    // bit 8 has shifted out, the group's eight units are used up.
    unsigned flags = 0;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = read_byte(source);
            if (c < 0) return;
            flags = static_cast<unsigned>(c) | 0xFF00;
        }
        if (flags & 1) {
            const int c = read_byte(source);
            if (c < 0 || write_byte(sink, c) < 0) return;
            window[w] = static_cast<std::uint8_t>(c);
            w = (w + 1) & WINDOW_MASK;
        } else {
            const int b0 = read_byte(source);
            if (b0 < 0) return;
            const int b1 = read_byte(source);
            if (b1 < 0) return;
            const unsigned pos = static_cast<unsigned>(b0 | ((b1 & 0x0F) << 8));
            const int len = (b1 >> 4) + MATCH_THRESHOLD + 1;
            // Byte by byte: a source that overlaps its own output repeats it.
            for (int k = 0; k < len; ++k) {
                const std::uint8_t c = window[(pos + k) & WINDOW_MASK];
                if (write_byte(sink, c) < 0) return;
                window[w] = c;
                w = (w + 1) & WINDOW_MASK;
            }
        }
    }
}

}  // namespace lzss
