// Any bytes decode without fault, to a bounded output, and the in-memory
// unpack agrees with decoding into a growing vector; a sink that fails stops
// decoding with a prefix of the full output.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lzss/codec.hpp"
#include "lzss/lzss.hpp"
#include "lzss/memory_callbacks.hpp"

namespace {

void decode_into(const std::uint8_t* data, std::size_t size, void* sink, lzss::ByteWriter write) {
    lzss::MemorySource in{data, size, 0};
    auto codec = std::make_unique<lzss::LzssCodec>();
    codec->source = &in;
    codec->sink = sink;
    codec->read_byte = lzss::memory_read_byte;
    codec->write_byte = write;
    codec->decode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> full;
    decode_into(data, size, &full, lzss::vector_write_byte);
    // The densest stream is a flag byte and eight 2-byte pairs of 18 bytes.
    if (full.size() > 9 * size) __builtin_trap();
    if (lzss::unpack({data, size}) != full) __builtin_trap();

    std::uint8_t buffer[64];
    lzss::MemorySink sink{buffer, size % (sizeof buffer + 1), 0};
    decode_into(data, size, &sink, lzss::memory_write_byte);
    if (sink.size > sink.capacity || sink.size > full.size()) __builtin_trap();
    if (sink.size > 0 && std::memcmp(buffer, full.data(), sink.size) != 0) __builtin_trap();
    if (sink.size < full.size() && sink.size != sink.capacity) __builtin_trap();
    return 0;
}
