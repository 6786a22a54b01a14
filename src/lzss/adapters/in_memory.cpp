// pack and unpack over memory buffers.
#include "adapters/in_memory.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "core/decoder.hpp"
#include "core/memory_streams.hpp"
#include "core/pair_unit.hpp"

namespace lzss::adapters {

namespace {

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

// A fixed buffer that remembers whether it turned bytes away.
struct BoundedSink {
    MemorySink sink;
    bool refused = false;

    static std::size_t write(void* self, const std::uint8_t* from, std::size_t n) {
        auto* bounded = static_cast<BoundedSink*>(self);
        const std::size_t put = memory_write_block(&bounded->sink, from, n);
        if (put < n) bounded->refused = true;
        return put;
    }
};

}  // namespace

Filled pack_into(lzss_packer& packer, std::span<const std::uint8_t> input,
                 std::span<std::uint8_t> out) {
    const std::size_t offset = has_header(packer.framing) ? HEADER_SIZE : 0;
    if (out.size() < offset) return {Fill::too_small, 0, false};

    MemorySource in{input.data(), input.size(), 0};
    MemorySink sink{out.data() + offset, out.size() - offset, 0};
    // Packing stops at the first write the sink refuses; the length then
    // counts more bytes than the sink took.
    const std::int64_t packed_size = run_encoder(packer, block_source(in), block_sink(sink));
    if (static_cast<std::uint64_t>(packed_size) != sink.size) return {Fill::too_small, 0, false};

    const Frame frame = frame_for(packer.framing, packer.even, input.size(), packed_size);
    std::size_t size = offset + sink.size;
    if (frame.pad >= 0) {
        if (size == out.size()) return {Fill::too_small, 0, false};
        out[size++] = static_cast<std::uint8_t>(frame.pad);
    }
    if (offset != 0) std::copy(frame.header.begin(), frame.header.end(), out.begin());
    return {Fill::ok, size, offset != 0 && !header_fits(frame.header_value)};
}

PackedFile open_packed(std::span<const std::uint8_t> packed, Framing framing) {
    PackedFile file{Fill::ok, framing, packed, packed, 0};
    if (has_header(framing)) {
        if (packed.size() < HEADER_SIZE) return {Fill::bad_header, framing, {}, {}, 0};
        file.stream = packed.subspan(HEADER_SIZE);
    }
    if (!find_unpacked_size(file.stream, file.unpacked_size)) {
        return {Fill::out_of_memory, framing, {}, {}, 0};
    }
    if (has_header(framing) &&
        !header_matches(framing, {packed[0], packed[1]}, file.stream.size(), file.unpacked_size)) {
        return {Fill::bad_header, framing, {}, {}, 0};
    }
    return file;
}

Filled unpack_into(const PackedFile& file, std::span<std::uint8_t> out) {
    if (out.size() < file.unpacked_size) return {Fill::too_small, 0, false};
    // The decoder takes its working memory for the call, and unpacks in
    // smaller blocks on the stack when that cannot be had: a call in memory
    // never fails for want of it.
    MemorySource in{file.stream.data(), file.stream.size(), 0};
    BoundedSink bounded{{out.data(), out.size(), 0}};
    decode(block_source(in), {BoundedSink::write, &bounded});
    const std::size_t written = bounded.sink.size;
    if (written == file.unpacked_size) return {Fill::ok, written, false};

    // The packed bytes changed while they were read (another thread wrote
    // them). What was written is still exactly what the decoder made of the
    // bytes it saw, and only that is reported, with the header checked
    // against it.
    if (bounded.refused) return {Fill::too_small, 0, false};
    const auto packed = file.packed;
    if (has_header(file.framing) &&
        !header_matches(file.framing, {packed[0], packed[1]}, file.stream.size(), written)) {
        return {Fill::bad_header, 0, false};
    }
    return {Fill::ok, written, false};
}

}  // namespace lzss::adapters
