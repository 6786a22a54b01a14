// The tiny C decoder against the library's unpacker, for any bytes: the
// same bytes from the whole stream, from chunks of every size and in place
// given its margin, which both count alike; the same statuses for a buffer
// one byte short and for framed files. Input and output sit in buffers of their exact sizes, so
// that ASan sees any step outside.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "check.hpp"
#include "lzss/lzss.h"
#include "lzss_tiny.h"

namespace {

using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

// Asks for the unpacked size first, so a refused header returns empty bytes with its status in
// `status`. Otherwise lzss_unpack's own status and count replace the first ones.
Bytes library_unpack(const std::uint8_t* data, std::size_t size, lzss_framing framing,
                     int& status) {
    std::size_t unpacked = 0;
    status = lzss_unpacked_size(data, size, framing, &unpacked);
    if (status != LZSS_OK) return {};
    // The spare byte keeps the vector from being empty when nothing unpacks; resize then cuts it
    // to the count lzss_unpack reported.
    Bytes out(unpacked + 1);
    status = lzss_unpack(data, size, out.data(), out.size(), &unpacked, framing);
    out.resize(unpacked);
    return out;
}

void check_linear(const std::uint8_t* in, std::size_t size, const Bytes& want) {
    const std::unique_ptr<unsigned char[]> out(new unsigned char[want.size()]);
    // Starts at 1 so that, for an empty result, the decoder has to store the 0 itself.
    std::size_t made = 1;
    check(lzss_tiny_unpack(in, size, want.empty() ? nullptr : out.get(), want.size(), &made) ==
          LZSS_TINY_OK);
    check(made == want.size() && std::equal(want.begin(), want.end(), out.get()));
    // With nothing unpacked there is no shorter buffer to try: want.size() - 1 would wrap to the
    // largest size_t.
    if (want.empty()) return;
    check(lzss_tiny_unpack(in, size, out.get(), want.size() - 1, &made) ==
              LZSS_TINY_OUTPUT_TOO_SMALL &&
          made == 0);
}

// Chunk sizes from the stream's own bytes, so that the fuzzer steers them.
void check_streamed(const std::uint8_t* in, std::size_t size, const Bytes& want) {
    const auto state = std::make_unique<lzss_tiny_stream>();
    lzss_tiny_stream_init(state.get());
    // Gives 1 to 37 bytes: a first byte of 40 makes chunks of 1 + 40 % 37 = 4. An empty stream
    // comes with a null pointer, so in[0] must not be read then.
    const std::size_t in_chunk = size == 0 ? 1 : 1 + in[0] % 37;
    const std::size_t out_chunk = size < 2 ? 1 : 1 + in[size / 2] % 53;
    Bytes made;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t chunk = std::min(in_chunk, size - at);
        // Each chunk gets its own allocation, freed before the next one, so a decoder that reads
        // past the chunk or keeps a pointer into an earlier one is caught under ASan.
        const std::unique_ptr<unsigned char[]> piece(new unsigned char[chunk]);
        std::copy(in + at, in + at + chunk, piece.get());
        std::size_t offset = 0;
        int status;
        // A full output buffer means calling again with the unread rest of the same chunk, which
        // may be no bytes at all.
        do {
            const std::unique_ptr<unsigned char[]> out(new unsigned char[out_chunk]);
            std::size_t used = 0;
            std::size_t got = 0;
            status = lzss_tiny_stream_unpack(state.get(), piece.get() + offset, chunk - offset,
                                             &used, out.get(), out_chunk, &got);
            check(status == LZSS_TINY_OK || status == LZSS_TINY_OUTPUT_FULL);
            check(used <= chunk - offset && got <= out_chunk);
            offset += used;
            made.insert(made.end(), out.get(), out.get() + got);
        } while (status == LZSS_TINY_OUTPUT_FULL);
        // LZSS_TINY_OK has to mean the whole chunk was taken, since anything left over would be
        // dropped with `piece`.
        check(offset == chunk);
        at += chunk;
    }
    check(made == want);
}

void check_in_place(const std::uint8_t* in, std::size_t size, const Bytes& want) {
    std::size_t margin = 0;
    std::size_t unpacked = 0;
    check(lzss_tiny_margin(in, size, &margin, &unpacked) == LZSS_TINY_OK);
    check(unpacked == want.size());
    // The library counts the same margin.
    std::size_t library_margin = 0;
    check(lzss_in_place_margin(in, size, LZSS_BARE, &library_margin) == LZSS_OK &&
          library_margin == margin);
    // The exact margin must succeed and one byte less must be refused. For 10 unpacked bytes, a
    // margin of 2 and a 7-byte stream, the buffers are 12 and 11 bytes, with the stream starting
    // at 5 and 4. A margin of 0 wraps in margin - 1 and is skipped below.
    for (const std::size_t extra : {margin, margin - 1}) {
        if (extra > margin) continue;  // margin 0
        const std::size_t buf_size = want.size() + extra;
        // The stream would not fit in such a buffer, and buf_size - size would wrap.
        if (buf_size < size) continue;
        const std::unique_ptr<unsigned char[]> buf(new unsigned char[buf_size + 1]);
        std::copy(in, in + size, buf.get() + buf_size - size);
        std::size_t made = 1;
        const int status = lzss_tiny_unpack_in_place(buf.get(), buf_size, size, &made);
        if (extra == margin) {
            check(status == LZSS_TINY_OK && made == want.size() &&
                  std::equal(want.begin(), want.end(), buf.get()));
        } else {
            check(status == LZSS_TINY_OUTPUT_TOO_SMALL && made == 0);
        }
    }
}

// Compares the two status values directly, so both interfaces must use the same numbers. A refused
// file ends there; an accepted one has its stream, without the 2 header bytes, unpacked as a bare
// one.
void check_framed(const std::uint8_t* in, std::size_t size) {
    for (const lzss_framing framing : {LZSS_INPUT_SIZE, LZSS_PACKED_LENGTH}) {
        int status = 0;
        const Bytes want = library_unpack(in, size, framing, status);
        const unsigned char* stream = nullptr;
        std::size_t stream_size = 0;
        check(lzss_tiny_framed(in, size, framing, &stream, &stream_size) == status);
        if (status != LZSS_OK) continue;
        check(stream == in + 2 && stream_size == size - 2);
        check_linear(stream, stream_size, want);
        std::size_t framed_margin = 0;
        // Starts unlike framed_margin, so two calls that store nothing cannot pass as equal.
        std::size_t bare_margin = 1;
        std::size_t unpacked = 0;
        check(lzss_in_place_margin(in, size, framing, &framed_margin) == LZSS_OK);
        check(lzss_tiny_margin(stream, stream_size, &bare_margin, &unpacked) == LZSS_TINY_OK &&
              bare_margin == framed_margin);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<unsigned char[]> in(new unsigned char[size]);
    std::copy(data, data + size, in.get());
    const unsigned char* const stream = size == 0 ? nullptr : in.get();
    int status = 0;
    const Bytes want = library_unpack(stream, size, LZSS_BARE, status);
    // As a bare stream, any bytes must unpack without an error, even cut or random ones.
    check(status == LZSS_OK);
    check_linear(stream, size, want);
    check_streamed(stream, size, want);
    check_in_place(stream, size, want);
    check_framed(stream, size);
    return 0;
}
