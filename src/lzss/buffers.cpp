// pack and unpack over memory buffers.
#include <algorithm>
#include <memory>
#include <new>

#include "lzss/codec.hpp"
#include "lzss/lzss.hpp"
#include "lzss/memory_callbacks.hpp"
#include "lzss/pair_unit.hpp"
#include "lzss/threaded_encoder.hpp"

namespace lzss {

namespace {

// The context is large for a stack, so it lives on the heap.
std::unique_ptr<LzssCodec> new_codec() {
    return std::unique_ptr<LzssCodec>(new (std::nothrow) LzssCodec{});
}

}  // namespace

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input, Framing framing, bool even,
                               unsigned threads) {
    auto codec = new_codec();
    if (!codec) return {};
    // At worst every byte is a literal: one flag byte for every eight.
    const std::size_t offset = has_header(framing) ? HEADER_SIZE : 0;
    const std::size_t worst = input.size() + (input.size() + 7) / 8;
    std::vector<std::uint8_t> out;
    try {
        out.resize(offset + worst + 1);
    } catch (const std::bad_alloc&) {
        return {};
    }

    MemorySource in{input.data(), input.size(), 0};
    MemorySink sink{out.data() + offset, worst, 0};
    use_memory(*codec, in, sink);
    if (threads == 1) {
        codec->encode();
    } else {
        encode_threaded(*codec, threads);
    }

    const Frame frame = frame_for(framing, even, input.size(), codec->packed_size);
    std::size_t size = offset + sink.size;
    if (offset != 0) std::copy(frame.header.begin(), frame.header.end(), out.begin());
    if (frame.pad >= 0) out[size++] = static_cast<std::uint8_t>(frame.pad);
    out.resize(size);
    return out;
}

namespace {

// The number of bytes `stream` unpacks to, found from its flag bits and pair
// lengths alone; it stops where decoding stops.
std::size_t unpacked_size(std::span<const std::uint8_t> stream) {
    std::size_t size = 0;
    std::size_t i = 0;
    while (i < stream.size()) {
        const unsigned flags = stream[i++];
        for (int unit = 0; unit < 8; ++unit) {
            if (flags & (1u << unit)) {
                if (i + 1 > stream.size()) return size;
                i += 1;
                size += 1;
            } else {
                if (i + 2 > stream.size()) return size;
                size += pair_length(stream[i + 1]);
                i += 2;
            }
        }
    }
    return size;
}

}  // namespace

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> stream) {
    auto codec = new_codec();
    if (!codec) return {};
    std::vector<std::uint8_t> out;
    try {
        out.resize(unpacked_size(stream));
    } catch (const std::bad_alloc&) {
        return {};
    }
    MemorySource in{stream.data(), stream.size(), 0};
    MemorySink sink{out.data(), out.size(), 0};
    use_memory(*codec, in, sink);
    codec->decode();
    return out;
}

}  // namespace lzss
