// encode and decode over memory, on the corpus that make_corpus.sh builds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/block_decoder.hpp"
#include "core/codec.hpp"
#include "core/decoder.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"
#include "lzss_tiny.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The environment variable wins over the compiled-in directory. The null test must come first,
// since a std::string cannot be built from a null pointer.
std::string corpus_dir() {
    const char* dir = std::getenv("LZSS_CORPUS");
    return dir != nullptr ? dir : LZSS_DEFAULT_CORPUS;
}

// A file that cannot be opened reads as no bytes, the same as an empty file, and corpus_or_skip
// relies on that to detect a missing corpus.
Bytes read_corpus(const std::string& name) {
    std::ifstream in(corpus_dir() + "/" + name + ".bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one coding pass of `input` into a sink sized for the worst case.
std::size_t run(const Bytes& input, Bytes& output, bool pack) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    lzss::MemorySink out{output.data(), output.size(), 0};
    if (pack) {
        // The codec is made anew on every call, so encode timings include its allocation and
        // construction.
        auto codec = std::make_unique<lzss::LzssCodec>();
        codec->encode(lzss::block_source(in), lzss::block_sink(out));
    } else {
        lzss::decode(lzss::block_source(in), lzss::block_sink(out));
    }
    // The vector keeps its full length. Only this count tells the caller how much of it is output.
    return out.size;
}

// The corpus file `name`, or empty after marking the benchmark skipped.
Bytes corpus_or_skip(benchmark::State& state, const char* name) {
    Bytes input = read_corpus(name);
    if (input.empty()) state.SkipWithError("corpus missing: run bench/make_corpus.sh");
    return input;
}

void bm_encode(benchmark::State& state, const char* name) {
    const Bytes input = corpus_or_skip(state, name);
    // An empty input doubles as the sign that the benchmark was skipped. Returning here also keeps
    // the ratio below from dividing by zero.
    if (input.empty()) return;
    Bytes output(lzss::max_packed_size(input.size()));
    std::size_t packed = 0;
    // The assignment keeps the last pass's size for the ratio, and DoNotOptimize stops the
    // compiler from dropping the work as unused.
    for (auto _ : state) benchmark::DoNotOptimize(packed = run(input, output, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // Packed over unpacked, so smaller is better: 1000 bytes packed to 250 give 0.25.
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(input.size());
}

void bm_decode(benchmark::State& state, const char* name) {
    const Bytes input = corpus_or_skip(state, name);
    if (input.empty()) return;
    Bytes packed(lzss::max_packed_size(input.size()));
    // Packing happens once, outside the timed loop. The buffer has its worst-case size while run
    // fills it, then is cut to the bytes written; without the cut the decoder would take the
    // unused tail for more stream.
    packed.resize(run(input, packed, true));
    Bytes output(input.size());
    for (auto _ : state) benchmark::DoNotOptimize(run(packed, output, false));
    // Throughput counts unpacked bytes, as for the other tools.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Decoding through the block decoders alone: over one record allocated up
// front, as a caller that keeps it does, or in the small blocks on the stack
// that stand in when it cannot be had.
void bm_decode_blocks(benchmark::State& state, const char* name, bool small) {
    const Bytes input = corpus_or_skip(state, name);
    if (input.empty()) return;
    Bytes packed(lzss::max_packed_size(input.size()));
    packed.resize(run(input, packed, true));
    Bytes output(input.size());
    // Allocated before the loop so that its cost stays out of the timing. The small-block case
    // leaves it unused.
    const auto blocks = std::make_unique<lzss::DecoderBlocks>();
    for (auto _ : state) {
        // Source and sink carry their progress with them, so each pass needs a fresh pair to start
        // again from the beginning.
        lzss::MemorySource in{packed.data(), packed.size(), 0};
        lzss::MemorySink out{output.data(), output.size(), 0};
        if (small) {
            lzss::decode_small_blocks(lzss::memory_read_block, lzss::memory_write_block, &in, &out);
        } else {
            lzss::decode_blocks(*blocks, lzss::memory_read_block, lzss::memory_write_block, &in,
                                &out);
        }
        benchmark::DoNotOptimize(out.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The tiny C decoder on the same streams: the whole stream into one
// buffer, and in 4 KB chunks through its streaming state; beside them the
// library's own in-memory unpacking, which it is measured against.
void bm_tiny(benchmark::State& state, const char* name, int way) {
    const Bytes input = corpus_or_skip(state, name);
    if (input.empty()) return;
    Bytes packed(lzss::max_packed_size(input.size()));
    packed.resize(run(input, packed, true));
    Bytes output(input.size());
    const auto stream = std::make_unique<lzss_tiny_stream>();
    for (auto _ : state) {
        // Starts from zero in each pass because the streaming way adds to it call by call.
        std::size_t size = 0;
        if (way == 0) {
            lzss_tiny_unpack(packed.data(), packed.size(), output.data(), output.size(), &size);
        } else if (way == 1) {
            // Clears the window and any unit left over from the previous pass. This is inside the
            // timed loop, so the streaming figure includes zeroing the 4096-byte window.
            lzss_tiny_stream_init(stream.get());
            std::size_t at = 0;
            while (at < packed.size()) {
                // The last chunk takes what is left: 10000 packed bytes go in as 4096, 4096 and
                // 1808.
                const std::size_t chunk = std::min<std::size_t>(4096, packed.size() - at);
                std::size_t offset = 0;
                int status;
                // One chunk can unpack to more than one call may write, so the call repeats on the
                // rest of the chunk until the status is no longer output-full. That can happen
                // with no input left, when a pair is still being copied, and the next call then
                // only finishes the pair. Pairs read back from the state's own window, not from
                // earlier output.
                do {
                    std::size_t used = 0;
                    std::size_t got = 0;
                    status =
                        lzss_tiny_stream_unpack(stream.get(), packed.data() + at + offset,
                                                chunk - offset, &used, output.data(), 4096, &got);
                    offset += used;
                    size += got;
                } while (status == LZSS_TINY_OUTPUT_FULL);
                // A unit cut by the chunk's end is held in the state, so the next chunk starts
                // right behind this one with no bytes handed over twice.
                at += chunk;
            }
        } else {
            lzss_unpack(packed.data(), packed.size(), output.data(), output.size(), &size,
                        LZSS_BARE);
        }
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

// The second argument only labels the case, as in bm_encode/text; those after it are passed to the
// function, where the string picks the corpus file.
BENCHMARK_CAPTURE(bm_encode, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_encode, exec, "exec")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_encode, headers, "headers")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_encode, sorted, "sorted")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_encode, counters64, "counters64")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_encode, counters32, "counters32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_decode, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_decode, exec, "exec")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_decode, headers, "headers")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_decode, sorted, "sorted")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_decode_blocks, text, "text", false)->Unit(benchmark::kMillisecond);
// Same corpus file as the case above, so the two figures differ only by the decoder's blocks.
BENCHMARK_CAPTURE(bm_decode_blocks, text_small, "text", true)->Unit(benchmark::kMillisecond);

// The last argument is the way: 0 for the whole stream at once, 1 for chunks, 2 for the library.
BENCHMARK_CAPTURE(bm_tiny, text, "text", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_tiny, text_streaming, "text", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_tiny, text_library, "text", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_tiny, exec, "exec", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_tiny, exec_library, "exec", 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
