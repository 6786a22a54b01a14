#include "adapters/contexts.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>

#include "common/threads.hpp"

namespace lzss::adapters {

namespace {

// The fields of the first lzss_options, which every caller knows.
constexpr std::size_t FIRST_OPTIONS = offsetof(lzss_options, threads) + sizeof(unsigned);

// The first lzss_options as a caller built against its header has it. A
// field added later must start past its end, padding included: those
// bytes may hold anything in such a caller's struct.
struct FirstOptions {
    std::size_t size;
    lzss_framing framing;
    int even;
    unsigned threads;
};
static_assert(offsetof(lzss_options, best) >= sizeof(FirstOptions));

}  // namespace

bool read_options(const lzss_options* given, lzss_options& options, Framing& framing) {
    options = LZSS_OPTIONS_INIT;
    if (given != nullptr) {
        if (given->size < FIRST_OPTIONS || given->size > sizeof(lzss_options)) return false;
        options.framing = given->framing;
        options.even = given->even;
        options.threads = given->threads;
        // A field added later is read only when the caller's struct has it
        // (given->size reaches past it); otherwise it keeps its default.
        if (given->size >= offsetof(lzss_options, best) + sizeof given->best) {
            options.best = given->best;
        }
    }
    switch (static_cast<int>(options.framing)) {
        case LZSS_BARE:
            framing = Framing::bare;
            return true;
        case LZSS_INPUT_SIZE:
            framing = Framing::input_size;
            return true;
        case LZSS_PACKED_LENGTH:
            framing = Framing::packed_length;
            return true;
        default:
            return false;
    }
}

lzss_packer* new_packer(Framing framing, bool even, unsigned threads, bool best) {
    // One core packs faster on the single-thread packer than the threaded
    // one does on one thread.
    threads = resolve_threads(threads);

    auto* packer = new (std::nothrow) lzss_packer;
    if (packer == nullptr) return nullptr;
    packer->framing = framing;
    packer->even = even;
    packer->threads = threads;
    if (best) {
        if (lzss::best::new_pipeline(packer->best, threads) != best::Outcome::ok) {
            delete packer;
            return nullptr;
        }
    } else if (threads > 1) {
        packer->threaded = new_threaded_memory();
        if (!packer->threaded) {
            delete packer;
            return nullptr;
        }
    } else {
        packer->codec.reset(new (std::nothrow) LzssCodec);
        if (!packer->codec) {
            delete packer;
            return nullptr;
        }
    }
    return packer;
}

lzss_unpacker* new_unpacker(Framing framing, bool even) {
    auto* unpacker = new (std::nothrow) lzss_unpacker;
    if (unpacker == nullptr) return nullptr;
    unpacker->framing = framing;
    unpacker->even = even;
    return unpacker;
}

void make_fresh(LzssCodec& codec) {
    static_assert(std::is_trivially_destructible_v<LzssCodec>);
    new (&codec) LzssCodec{};
}

std::int64_t run_encoder(lzss_packer& packer, BlockSource in, BlockSink out) {
    if (packer.best) return best::pack(*packer.best, in, out).packed_size;
    if (packer.threaded)
        return encode_threaded(in, out, packer.threads, {}, *packer.threaded).packed_size;
    make_fresh(*packer.codec);
    return packer.codec->encode(in, out);
}

}  // namespace lzss::adapters
