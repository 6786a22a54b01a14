// Any bytes pack in the shortest-stream mode to a stream that unpacks to
// themselves, is never longer than the standard stream, reaches back no
// more than 4078 bytes, and is the same on two threads and across many
// small chunks as far as the chunks allow; short inputs get exactly the
// fewest bits that a brute-force search finds.
#include <cstdint>
#include <vector>

#include "best/best_packer.hpp"
#include "best_oracle.hpp"
#include "check.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"

using fuzz::check;

namespace {

std::vector<std::uint8_t> pack_best(const std::uint8_t* data, std::size_t size, unsigned threads,
                                    const lzss::best::Layout& layout) {
    std::vector<std::uint8_t> out(lzss::max_packed_size(size));
    lzss::MemorySource in{data, size, 0};
    lzss::MemorySink sink{out.data(), out.size(), 0};
    const lzss::best::Summary r =
        lzss::best::pack(lzss::block_source(in), lzss::block_sink(sink), threads, layout);
    check(r.outcome == lzss::best::Outcome::ok);
    check(r.packed_size == static_cast<std::int64_t>(sink.size));
    check(r.input_size == size);
    out.resize(sink.size);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    const std::vector<std::uint8_t> standard = lzss::pack(input).bytes;
    const test::StreamUnits standard_units = test::stream_units(standard);

    const std::vector<std::uint8_t> best = pack_best(data, size, 1, {});
    check(lzss::unpack(best).bytes == input);
    const test::StreamUnits units = test::stream_units(best);
    check(best.size() <= standard.size());
    check(units.bits() <= standard_units.bits());
    check(best.size() == (units.bits() + 7) / 8);
    check(units.farthest <= 4078);
    if (size <= 24) check(units.bits() == test::shortest_bits(input));

    // The smallest chunks there are, with a finder afresh for every part of
    // each: the stream may be longer than the one-chunk stream by 19 bits a
    // chunk, never longer than the standard one, and the same on one thread.
    const lzss::best::Layout small{128, 64};
    const std::vector<std::uint8_t> chunked = pack_best(data, size, 2, small);
    check(lzss::unpack(chunked).bytes == input);
    const test::StreamUnits chunked_units = test::stream_units(chunked);
    check(chunked_units.bits() <= standard_units.bits());
    check(chunked_units.bits() <= units.bits() + 19 * (size / small.chunk));
    check(chunked_units.farthest <= 4078);
    check(pack_best(data, size, 1, small) == chunked);
    return 0;
}
