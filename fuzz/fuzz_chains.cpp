// Inputs built to grow long chains in the match trees: the fuzzer's bytes
// are a recipe for sorted data (interleaved big-endian counters that rise or
// fall, with bytes of its own spliced in) and for the rules by which the
// trees keep chains. Whatever the recipe, the single-thread and the threaded
// packer give exactly what the plain reference packer gives.
#include <cstdint>
#include <memory>
#include <vector>

#include "check.hpp"
#include "core/codec.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"
#include "reference_packer.hpp"
#include "threaded/threaded_encoder.hpp"

using fuzz::check;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the recipe; past its end, zeros.
class Recipe {
  public:
    Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned next() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Up to four counters of one width, taken in turn for runs of records;
// after each run the recipe may splice in a few bytes of its own, turn a
// counter round or make it jump.
Bytes sorted_data(Recipe& recipe) {
    const int width = 1 + static_cast<int>(recipe.next() % 8);
    const unsigned count = 1 + recipe.next() % 4;
    std::uint64_t value[4];
    std::int64_t step[4];
    for (unsigned k = 0; k < count; ++k) {
        value[k] = static_cast<std::uint64_t>(recipe.next()) << (8 * (recipe.next() % 8));
        const unsigned s = recipe.next();
        step[k] = (s & 0x80 ? -1 : 1) * static_cast<std::int64_t>(1 + (s & 3));
    }
    Bytes out;
    constexpr std::size_t MOST = 8 * 1024;
    unsigned k = 0;
    while (out.size() < MOST) {
        const unsigned records = 1 + recipe.next() * 4;
        for (unsigned i = 0; i < records && out.size() < MOST; ++i) {
            for (int b = width - 1; b >= 0; --b)
                out.push_back(static_cast<std::uint8_t>(value[k] >> (8 * b)));
            value[k] += static_cast<std::uint64_t>(step[k]);
            k = (k + 1) % count;
        }
        if (recipe.done()) break;
        const unsigned edit = recipe.next();
        if (edit < 64) {
            for (unsigned n = edit % 8; n > 0; --n)
                out.push_back(static_cast<std::uint8_t>(recipe.next()));
        } else if (edit < 96) {
            step[edit % count] = -step[edit % count];
        } else if (edit < 128) {
            value[edit % count] += static_cast<std::uint64_t>(recipe.next()) << 16;
        }
    }
    return out;
}

Bytes pack(const Bytes& input, const lzss::tree::ChainRules& rules, unsigned threads) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    Bytes out(lzss::max_packed_size(input.size()));
    lzss::MemorySink sink{out.data(), out.size(), 0};
    if (threads == 0) {
        auto codec = std::make_unique<lzss::LzssCodec>();
        codec->chain_rules = rules;
        codec->encode(lzss::block_source(in), lzss::block_sink(sink));
    } else {
        const lzss::ThreadedMemory memory = lzss::new_threaded_memory();
        check(memory != nullptr);
        lzss::encode_threaded(lzss::block_source(in), lzss::block_sink(sink), threads, {0, 4096, 0},
                              *memory, rules);
    }
    out.resize(sink.size);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Recipe recipe(data, size);
    lzss::tree::ChainRules rules;
    rules.track_at = 2 + static_cast<int>(recipe.next() % 64);
    rules.keep_from = 1 + static_cast<int>(recipe.next() % 16);
    rules.sample_every = 1 + static_cast<int>(recipe.next() % 64);
    rules.look_at = 1 + static_cast<int>(recipe.next() % 128);
    rules.judge_every = 1 + static_cast<int>(recipe.next() % 512);
    rules.pays_from = static_cast<int>(recipe.next() % 64);
    rules.strikes = static_cast<int>(recipe.next() % 7);
    const unsigned threads = 1 + recipe.next() % 4;
    const Bytes input = sorted_data(recipe);

    const Bytes expected = test::reference_pack(input);
    check(pack(input, {}, 0) == expected);
    check(pack(input, rules, 0) == expected);
    check(pack(input, rules, threads) == expected);
    return 0;
}
