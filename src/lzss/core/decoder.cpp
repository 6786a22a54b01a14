#include "core/decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "core/block_decoder.hpp"
#include "core/pair_unit.hpp"
#include "core/platform.hpp"

namespace lzss {

namespace {

// Decoding many bytes at a time, through the block callbacks, in buffers
// the caller provides. Output byte out[i] always holds window position
// i & WINDOW_MASK, so a pair's source is found from the output index alone.
//
// Ordinary streams use all 256 flag bytes, so a branch per unit on literal
// or pair is mispredicted again and again. A group is decoded instead as
// eight units that take the same steps whatever their kind, each one fixed
// 18-byte copy from the input or from the output: the only branch left that
// depends on the data is the rare pair that overlaps its own output.
// Where the flag bytes repeat (sorted or regular data), branch prediction
// learns the per-unit branches and the plain loop is quicker; which loop
// runs is chosen for each input block by how often the flag bytes of the
// block before it repeated.
class BlockDecoder {
  public:
    // The most one group can read (a flag byte and eight pairs) and write
    // (eight pairs of MAX_MATCH bytes).
    static constexpr std::size_t GROUP_IN = 1 + 2 * 8;
    static constexpr std::size_t GROUP_OUT = 8 * MAX_MATCH;
    // A pair is one copy of MAX_MATCH bytes whatever its length, ending
    // within the MAX_MATCH bytes that a unit may write. Read in order, in
    // two parts, it reads only bytes already written when its source lies at
    // least FAR bytes back.
    static constexpr std::size_t FAR = 16;
    // A literal, in a whole group, is the same copy of MAX_MATCH bytes from
    // the input, of which later units overwrite all but the first: it reads
    // up to this many bytes past the group, which whole groups leave in the
    // input block, and writes no further than a pair.
    static constexpr std::size_t UNIT_READ_AHEAD = MAX_MATCH - 1;

    // `in` has in_block + DECODER_SLACK bytes, `out` has
    // decoder_out_size(out_block).
    struct Space {
        std::uint8_t* in;
        std::size_t in_block;
        std::uint8_t* out;
        std::size_t out_block;
    };

    static void run(const Space& space, BlockReader read, BlockWriter write, void* source,
                    void* sink) {
        std::uint8_t* const in = space.in;
        const std::uint8_t* ip = in;
        const std::uint8_t* in_end = in;
        bool input_ended = false;
        std::uint8_t* const out = space.out;
        std::uint8_t* const out_end = out + decoder_out_size(space.out_block) - DECODER_SLACK;
        // Bytes before the first output byte are the window's initial zeros.
        std::memset(out, 0, WINDOW_SIZE);
        std::uint8_t* op = out + WINDOW_SIZE;
        // The first byte not yet handed to the sink.
        std::uint8_t* fresh = op;
        FlagStats stats;
        bool plain = false;

        for (;;) {
            if (static_cast<std::size_t>(in_end - ip) < GROUP_IN + UNIT_READ_AHEAD &&
                !input_ended) {
                const std::size_t kept = static_cast<std::size_t>(in_end - ip);
                std::memmove(in, ip, kept);
                const std::size_t want = space.in_block - kept;
                const std::size_t got = read(source, in + kept, want);
                input_ended = got < want;
                ip = in;
                in_end = in + kept + got;
                // What the copies read past the end is never used; zeros
                // keep it defined.
                std::memset(in + kept + got, 0, DECODER_SLACK);
                plain = stats.favour_plain();
                stats = FlagStats{};
            }
            if (static_cast<std::size_t>(out_end - op) < GROUP_OUT) {
                // Hand over the new bytes, then keep only the window's worth,
                // each byte at its own window position again.
                const std::size_t made = static_cast<std::size_t>(op - fresh);
                if (write(sink, fresh, made) != made) return;
                const std::size_t at = static_cast<std::size_t>(op - out) & WINDOW_MASK;
                std::memmove(out + at, op - WINDOW_SIZE, WINDOW_SIZE);
                op = out + at + WINDOW_SIZE;
                fresh = op;
            }
            // Whole groups that fit both buffers, with what a literal's copy
            // reads past them, need no checks.
            const auto in_left = static_cast<std::size_t>(in_end - ip);
            std::size_t groups =
                std::min((in_left > UNIT_READ_AHEAD ? in_left - UNIT_READ_AHEAD : 0) / GROUP_IN,
                         static_cast<std::size_t>(out_end - op) / GROUP_OUT);
            if (groups == 0) {
                // The input has ended within the next group's reach.
                if (!plain_group<true>(ip, in_end, op, out, stats)) break;
                continue;
            }
            if (plain) {
                for (; groups > 0; --groups) plain_group<false>(ip, in_end, op, out, stats);
            } else {
                for (; groups > 0; --groups) unit_group(ip, op, out, stats);
            }
        }
        const std::size_t made = static_cast<std::size_t>(op - fresh);
        write(sink, fresh, made);
    }

  private:
    // How often an input block's groups repeat the flag byte before them.
    struct FlagStats {
        std::size_t groups = 0;
        std::size_t repeats = 0;
        unsigned last = 0x100;

        void count(unsigned flags) {
            ++groups;
            repeats += flags == last;
            last = flags;
        }
        // Mostly repeated flag bytes give the unit branches a pattern that
        // branch prediction learns.
        bool favour_plain() const { return repeats * 4 > groups * 3; }
    };

    // A pair unit's two bytes as one number: the window position in its low
    // 12 bits, the length less 3 in the high 4.
    static unsigned pair_word(const std::uint8_t* ip) {
        return ip[0] | static_cast<unsigned>(ip[1]) << 8;
    }

    // Decodes the pair at ip to op.
    static void pair(const std::uint8_t*& ip, std::uint8_t*& op, const std::uint8_t* out) {
        const unsigned word = pair_word(ip);
        ip += 2;
        // How far back the pair's window position lies, less one:
        // 0..WINDOW_SIZE - 1, where op's own position stands for the oldest
        // byte. The length bits are multiples of WINDOW_SIZE, which the mask
        // drops.
        const std::size_t back = (static_cast<std::size_t>(op - out) - 1 - word) & WINDOW_MASK;
        const std::uint8_t* from = op - 1 - back;
        if (back >= FAR - 1) {
            // The second copy may read what the first wrote.
            std::memcpy(op, from, 16);
            std::memcpy(op + 16, from + 16, MAX_MATCH - 16);
        } else {
            copy_near(op, from, back + 1);
        }
        op += (word >> 12) + MATCH_THRESHOLD + 1;
    }

    // MAX_MATCH bytes from `distance` (1..FAR - 1) back, where the source
    // overlaps the output: each byte is read after it is written, so the
    // bytes repeat as they do one at a time.
    static void copy_near(std::uint8_t* op, const std::uint8_t* from, std::size_t distance) {
        if (distance == 1) {
            std::memset(op, *from, MAX_MATCH);
        } else if (distance >= 8) {
            std::memcpy(op, from, 8);
            std::memcpy(op + 8, from + 8, 8);
            std::memcpy(op + 16, from + 16, MAX_MATCH - 16);
        } else {
            for (std::size_t k = 0; k < MAX_MATCH; ++k) op[k] = from[k];
        }
    }

    // One whole group, its units decoded by the same steps whatever their
    // kind: the flag bit picks only a copy's source and how far each side
    // moves. UNIT_READ_AHEAD bytes past the group must be there to read.
    static void unit_group(const std::uint8_t*& ip, std::uint8_t*& op, const std::uint8_t* out,
                           FlagStats& stats) {
        const unsigned flags = *ip++;
        stats.count(flags);
        // Eight calls written out, for compilers that would keep a loop.
        unit(flags & 1, ip, op, out);
        unit(flags >> 1 & 1, ip, op, out);
        unit(flags >> 2 & 1, ip, op, out);
        unit(flags >> 3 & 1, ip, op, out);
        unit(flags >> 4 & 1, ip, op, out);
        unit(flags >> 5 & 1, ip, op, out);
        unit(flags >> 6 & 1, ip, op, out);
        unit(flags >> 7 & 1, ip, op, out);
    }

    // One unit of unit_group: `literal` is its flag bit.
    LZSS_ALWAYS_INLINE static void unit(unsigned literal, const std::uint8_t*& ip,
                                        std::uint8_t*& op, const std::uint8_t* out) {
        const unsigned word = pair_word(ip);
        const std::size_t back = (static_cast<std::size_t>(op - out) - 1 - word) & WINDOW_MASK;
        // The flag bit above the window's bits: a literal is never near.
        if ((back | std::size_t{literal} << 12) < FAR - 1) {
            copy_near(op, op - 1 - back, back + 1);
        } else {
            const std::uint8_t* const from =
                platform::choose<const std::uint8_t*>(literal != 0, ip, op - 1 - back);
            std::memcpy(op, from, 16);
            std::memcpy(op + 16, from + 16, MAX_MATCH - 16);
        }
        ip += 2 - literal;
        op += platform::choose<std::size_t>(literal != 0, 1, (word >> 12) + MATCH_THRESHOLD + 1);
    }

    // One group, a branch per unit; false when the input ends inside it (or
    // before it). Unchecked, the caller has made sure a whole group is there
    // to read.
    template <bool checked>
    static bool plain_group(const std::uint8_t*& ip, const std::uint8_t* in_end, std::uint8_t*& op,
                            const std::uint8_t* out, FlagStats& stats) {
        if (checked && ip == in_end) return false;
        unsigned flags = *ip++;
        stats.count(flags);
        if (!checked && flags == 0xFF) {
            std::memcpy(op, ip, 8);
            ip += 8;
            op += 8;
            return true;
        }
        for (int unit = 0; unit < 8; ++unit, flags >>= 1) {
            if (flags & 1) {
                if (checked && ip == in_end) return false;
                *op++ = *ip++;
                continue;
            }
            if (checked && in_end - ip < 2) return false;
            pair(ip, op, out);
        }
        return true;
    }
};

}  // namespace

void decode_blocks(DecoderBlocks& blocks, BlockReader read, BlockWriter write, void* source,
                   void* sink) {
    BlockDecoder::run({blocks.in, DecoderBlocks::IN_BLOCK, blocks.out, DecoderBlocks::OUT_BLOCK},
                      read, write, source, sink);
}

void decode_small_blocks(BlockReader read, BlockWriter write, void* source, void* sink) {
    constexpr std::size_t IN_BLOCK = 16 * 1024;
    constexpr std::size_t OUT_BLOCK = 32 * 1024;
    std::uint8_t in[IN_BLOCK + DECODER_SLACK];
    std::uint8_t out[decoder_out_size(OUT_BLOCK)];
    BlockDecoder::run({in, IN_BLOCK, out, OUT_BLOCK}, read, write, source, sink);
}

void decode(BlockSource in, BlockSink out, DecoderBlocks& work) {
    decode_blocks(work, in.read, out.write, in.handle, out.handle);
}

void decode(BlockSource in, BlockSink out) {
    // Allocated before decoding starts; without it, smaller blocks on the
    // stack give the same bytes.
    const std::unique_ptr<DecoderBlocks> blocks(new (std::nothrow) DecoderBlocks);
    if (blocks) {
        decode(in, out, *blocks);
    } else {
        decode_small_blocks(in.read, out.write, in.handle, out.handle);
    }
}

}  // namespace lzss
