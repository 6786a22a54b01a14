#include <cassert>
#include <cstddef>
#include <cstring>

#include "core/codec.hpp"
#include "core/pair_unit.hpp"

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
            const unsigned pos = pair_position(b0, b1);
            const unsigned len = pair_length(b1);
            // Byte by byte: a source that overlaps its own output repeats it.
            for (unsigned k = 0; k < len; ++k) {
                const std::uint8_t c = window[(pos + k) & WINDOW_MASK];
                if (write(c) < 0) return;
                window[w] = c;
                w = (w + 1) & WINDOW_MASK;
            }
        }
    }
}

// Decoding many bytes at a time, through the block callbacks. The input
// arrives in blocks; the output is built in a linear buffer that keeps the
// last WINDOW_SIZE bytes in front of the new ones, so a pair is a copy from a
// fixed distance back, and leaves in blocks.
class BlockDecoder {
  public:
    // Room for one group whatever it holds: a flag byte and eight pairs in,
    // eight 18-byte copies out.
    static constexpr std::size_t GROUP_IN = 1 + 2 * 8;
    static constexpr std::size_t GROUP_OUT = 8 * MAX_MATCH;
    static constexpr std::size_t IN_SIZE = DecodeBlock::IN_SIZE;
    static constexpr std::size_t OUT_SIZE = DecodeBlock::OUT_SIZE;

    static void run(BlockReader read, BlockWriter write, void* source, void* sink,
                    DecodeBlock& work) {
        std::uint8_t* const in = work.in;
        std::uint8_t* const out = work.out;
        // Bytes before the first output byte are the window's initial zeros.
        std::memset(out, 0, WINDOW_SIZE);
        std::uint8_t* const out_end = out + WINDOW_SIZE + OUT_SIZE;
        const std::uint8_t* ip = in;
        const std::uint8_t* in_end = in;
        bool input_ended = false;
        std::uint8_t* op = out + WINDOW_SIZE;
        // Window position of out[i] is (i + bias) & WINDOW_MASK.
        std::size_t bias = 0;
        // Hands the bytes made since the last flush to the sink.
        const auto flush = [&] {
            const std::size_t fresh = static_cast<std::size_t>(op - out) - WINDOW_SIZE;
            return write(sink, out + WINDOW_SIZE, fresh) == fresh;
        };

        for (;;) {
            if (static_cast<std::size_t>(in_end - ip) < GROUP_IN && !input_ended) {
                const std::size_t kept = static_cast<std::size_t>(in_end - ip);
                std::memmove(in, ip, kept);
                const std::size_t got = read(source, in + kept, IN_SIZE - kept);
                input_ended = got < IN_SIZE - kept;
                ip = in;
                in_end = in + kept + got;
            }
            if (static_cast<std::size_t>(out_end - op) < GROUP_OUT) {
                // Hand over the new bytes, then keep only the window's worth.
                if (!flush()) return;
                std::memcpy(out, op - WINDOW_SIZE, WINDOW_SIZE);
                bias += static_cast<std::size_t>(op - out) - WINDOW_SIZE;
                op = out + WINDOW_SIZE;
            }
            const bool whole = static_cast<std::size_t>(in_end - ip) >= GROUP_IN;
            if (!(whole ? group<false>(ip, in_end, op, out, bias)
                        : group<true>(ip, in_end, op, out, bias))) {
                break;
            }
        }
        flush();
    }

  private:
    // Decodes one group from ip to op; false when the input ends inside it
    // (or before it). Unchecked, the caller has made sure a whole group is
    // there to read.
    template <bool checked>
    static bool group(const std::uint8_t*& ip, const std::uint8_t* in_end, std::uint8_t*& op,
                      const std::uint8_t* out, std::size_t bias) {
        assert(checked || static_cast<std::size_t>(in_end - ip) >= GROUP_IN);
        if (checked && ip == in_end) return false;
        unsigned flags = *ip++;
        for (int unit = 0; unit < 8; ++unit, flags >>= 1) {
            if (flags & 1) {
                if (checked && ip == in_end) return false;
                *op++ = *ip++;
                continue;
            }
            if (checked && in_end - ip < 2) return false;
            const unsigned b0 = ip[0];
            const unsigned b1 = ip[1];
            ip += 2;
            const unsigned pos = pair_position(b0, b1);
            const unsigned len = pair_length(b1);
            const std::size_t w = static_cast<std::size_t>(op - out) + bias;
            // How far back window position pos lies: 1..WINDOW_SIZE, where
            // the current position itself stands for the oldest byte.
            const std::size_t distance = ((w - pos - 1) & WINDOW_MASK) + 1;
            const std::uint8_t* from = op - distance;
            if (distance >= 8) {
                // Eight bytes at a time: each word read was written before.
                for (unsigned k = 0; k < len; k += 8) std::memcpy(op + k, from + k, 8);
            } else {
                // A source that overlaps its own output repeats it.
                for (unsigned k = 0; k < len; ++k) op[k] = from[k];
            }
            op += len;
        }
        return true;
    }
};

}  // namespace

void LzssCodec::decode() {
    if (read_block != nullptr && write_block != nullptr) {
        DecodeBlock work;
        decode(work);
        return;
    }
    decode_with(
        *this, [this] { return read_byte(source); }, [this](int c) { return write_byte(sink, c); });
}

void LzssCodec::decode(DecodeBlock& work) {
    if (read_block != nullptr && write_block != nullptr) {
        BlockDecoder::run(read_block, write_block, source, sink, work);
        return;
    }
    decode();
}

}  // namespace lzss
