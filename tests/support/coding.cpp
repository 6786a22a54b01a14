// Packing and unpacking through fresh codec records, as the tests that look
// inside the codec want them.
#include <memory>

#include "adapters/memory_callbacks.hpp"
#include "bytes.hpp"
#include "core/codec.hpp"
#include "lzss/lzss.hpp"

namespace test {

namespace {

// One encode or decode into a sink of `capacity` bytes; with `byte_by_byte`,
// the block callbacks are left out, so the codec moves every byte through
// the byte callbacks.
Bytes code(const Bytes& input, std::size_t capacity, bool packing, std::int64_t* packed_size,
           bool byte_by_byte = false, const lzss::tree::ChainRules& rules = {}) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    Bytes out(capacity);
    lzss::MemorySink sink{out.data(), out.size(), 0};
    auto codec = std::make_unique<lzss::LzssCodec>();
    lzss::use_memory(*codec, in, sink);
    codec->chain_rules = rules;
    if (byte_by_byte) {
        codec->read_block = nullptr;
        codec->write_block = nullptr;
    }
    if (packing) {
        codec->encode();
    } else {
        codec->decode();
    }
    if (packed_size != nullptr) *packed_size = codec->packed_size;
    out.resize(sink.size);
    return out;
}

}  // namespace

Bytes pack(const Bytes& input, std::int64_t* packed_size) {
    return code(input, lzss::max_packed_size(input.size()), true, packed_size);
}

Bytes pack(const Bytes& input, const lzss::tree::ChainRules& rules) {
    return code(input, lzss::max_packed_size(input.size()), true, nullptr, false, rules);
}

Bytes unpack_into(const Bytes& stream, std::size_t capacity, bool byte_by_byte) {
    return code(stream, capacity, false, nullptr, byte_by_byte);
}

// No stream unpacks to more than 9 bytes for each of its own.
Bytes unpack(const Bytes& stream) {
    return code(stream, 9 * stream.size(), false, nullptr);
}

}  // namespace test
