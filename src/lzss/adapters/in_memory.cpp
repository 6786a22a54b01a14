// pack and unpack over memory buffers.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "adapters/in_memory.hpp"
#include "adapters/memory_callbacks.hpp"
#include "core/codec.hpp"
#include "core/pair_unit.hpp"
#include "lzss/lzss.hpp"
#include "threaded/threaded_encoder.hpp"

namespace lzss {

namespace {

// The context is large for a stack, so it lives on the heap.
std::unique_ptr<LzssCodec> new_codec() {
    return std::unique_ptr<LzssCodec>(new (std::nothrow) LzssCodec{});
}

// Running out of memory, or asking for more than a vector can hold, is a
// result here, not an exception.
bool try_resize(std::vector<std::uint8_t>& bytes, std::size_t size) {
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The number of bytes `stream` unpacks to, found from its flag bits and pair
// lengths alone; it stops where decoding stops. False when that number
// would not fit a size_t.
bool find_unpacked_size(std::span<const std::uint8_t> stream, std::size_t& size) {
    constexpr std::size_t GROUP_MOST = 8 * MAX_MATCH;
    size = 0;
    std::size_t i = 0;
    while (i < stream.size()) {
        if (size > std::numeric_limits<std::size_t>::max() - GROUP_MOST) return false;
        const unsigned flags = stream[i++];
        for (int unit = 0; unit < 8; ++unit) {
            if (flags & (1u << unit)) {
                if (i + 1 > stream.size()) return true;
                i += 1;
                size += 1;
            } else {
                if (i + 2 > stream.size()) return true;
                size += pair_length(stream[i + 1]);
                i += 2;
            }
        }
    }
    return true;
}

}  // namespace

Filled pack_into(std::span<const std::uint8_t> input, Framing framing, bool even,
                 std::span<std::uint8_t> out, unsigned threads) {
    const std::size_t offset = has_header(framing) ? HEADER_SIZE : 0;
    if (out.size() < offset) return {Fill::too_small, 0};
    auto codec = new_codec();
    if (!codec) return {Fill::out_of_memory, 0};

    MemorySource in{input.data(), input.size(), 0};
    MemorySink sink{out.data() + offset, out.size() - offset, 0};
    use_memory(*codec, in, sink);
    // Packing stops at the first write the sink refuses; packed_size then
    // counts more bytes than the sink took.
    if (threads == 1) {
        codec->encode();
    } else {
        encode_threaded(*codec, threads);
    }
    if (static_cast<std::uint64_t>(codec->packed_size) != sink.size) return {Fill::too_small, 0};

    const Frame frame = frame_for(framing, even, input.size(), codec->packed_size);
    std::size_t size = offset + sink.size;
    if (frame.pad >= 0) {
        if (size == out.size()) return {Fill::too_small, 0};
        out[size++] = static_cast<std::uint8_t>(frame.pad);
    }
    if (offset != 0) std::copy(frame.header.begin(), frame.header.end(), out.begin());
    return {Fill::ok, size};
}

PackedFile open_packed(std::span<const std::uint8_t> packed, Framing framing) {
    PackedFile file{Status::ok, packed, 0};
    if (has_header(framing)) {
        if (packed.size() < HEADER_SIZE) return {Status::bad_header, {}, 0};
        file.stream = packed.subspan(HEADER_SIZE);
    }
    if (!find_unpacked_size(file.stream, file.unpacked_size)) {
        return {Status::out_of_memory, {}, 0};
    }
    if (has_header(framing) &&
        !header_matches(framing, {packed[0], packed[1]}, file.stream.size(), file.unpacked_size)) {
        return {Status::bad_header, {}, 0};
    }
    return file;
}

Fill unpack_into(const PackedFile& file, std::span<std::uint8_t> out) {
    if (out.size() < file.unpacked_size) return Fill::too_small;
    auto codec = new_codec();
    if (!codec) return Fill::out_of_memory;
    MemorySource in{file.stream.data(), file.stream.size(), 0};
    MemorySink sink{out.data(), file.unpacked_size, 0};
    use_memory(*codec, in, sink);
    codec->decode();
    return Fill::ok;
}

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input, Framing framing, bool even,
                               unsigned threads) {
    std::vector<std::uint8_t> out;
    if (!try_resize(out, max_packed_size(input.size()))) return {};
    const Filled filled = pack_into(input, framing, even, out, threads);
    if (filled.result != Fill::ok) return {};
    out.resize(filled.size);
    return out;
}

Unpacked unpack(std::span<const std::uint8_t> packed, Framing framing) {
    Unpacked result;
    const PackedFile file = open_packed(packed, framing);
    result.status = file.status;
    if (file.status != Status::ok) return result;
    if (!try_resize(result.bytes, file.unpacked_size) ||
        unpack_into(file, result.bytes) != Fill::ok) {
        result.bytes.clear();
        result.status = Status::out_of_memory;
    }
    return result;
}

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> stream) {
    return unpack(stream, Framing::bare).bytes;
}

}  // namespace lzss
