// Any bytes pack on any number of threads and in any block size to exactly
// the single-thread stream, also when the threaded packer starts over with
// encode() or hands its trees over to it after some block; into a sink that
// fails part way, both packers write the same prefix and count the same
// length.
#include <cstdint>
#include <memory>
#include <vector>

#include "check.hpp"
#include "core/codec.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"
#include "threaded/threaded_encoder.hpp"

using fuzz::check;

namespace {

struct Result {
    std::vector<std::uint8_t> stream;
    std::int64_t packed_size;
};

// Packs into a sink of `capacity` bytes: threaded when `threads` > 0.
Result pack(const std::uint8_t* data, std::size_t size, std::size_t capacity, unsigned threads,
            unsigned block, bool judged, std::int64_t hand_over_after) {
    lzss::MemorySource in{data, size, 0};
    Result r{std::vector<std::uint8_t>(capacity), 0};
    lzss::MemorySink sink{r.stream.data(), capacity, 0};
    if (threads == 0) {
        auto codec = std::make_unique<lzss::LzssCodec>();
        r.packed_size = codec->encode(lzss::block_source(in), lzss::block_sink(sink));
    } else {
        // Unjudged, the threads always pack; judged never to gain where a
        // trial is needed, the packer starts over with encode().
        const lzss::ThreadedMemory memory = lzss::new_threaded_memory();
        check(memory != nullptr);
        lzss::ThreadedLayout layout{0, block, judged ? 1e9 : 0};
        layout.hand_over_after = hand_over_after;
        const lzss::ThreadedRun run = lzss::encode_threaded(
            lzss::block_source(in), lzss::block_sink(sink), threads, layout, *memory);
        check(run.threaded || judged);
        r.packed_size = run.packed_size;
    }
    r.stream.resize(sink.size);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned threads = 1 + data[0] % 8;
    const unsigned block = 4096u << (data[1] % 5);
    const bool judged = data[1] & 0x80;
    // -1 (never), or after one of the first blocks.
    const std::int64_t after = (data[0] >> 3 & 3) - 1;
    const std::uint8_t* const input = data + 2;
    const std::size_t n = size - 2;

    const std::vector<std::uint8_t> expected = lzss::pack({input, n}).bytes;
    const Result whole = pack(input, n, expected.size(), threads, block, judged, after);
    check(whole.stream == expected);
    check(whole.packed_size == static_cast<std::int64_t>(expected.size()));

    const std::size_t capacity = expected.size() * (data[0] >> 3) / 32;
    const Result cut = pack(input, n, capacity, threads, block, judged, after);
    const Result single = pack(input, n, capacity, 0, block, false, -1);
    check(cut.stream == single.stream);
    check(cut.packed_size == single.packed_size);
    return 0;
}
