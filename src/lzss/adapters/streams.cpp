#include "adapters/streams.hpp"

#include <cstddef>
#include <cstdint>

#include "adapters/framing.hpp"
#include "adapters/margin.hpp"
#include "core/decoder.hpp"

namespace lzss::adapters {

namespace {

// The caller's read callback as the codec's block source: a block is
// filled unless the input ends or fails, which is then final. It counts the
// bytes delivered.
struct StreamSource {
    lzss_read_fn read;
    void* handle;
    std::uint64_t count = 0;
    bool ended = false;
    bool failed = false;

    static std::size_t block(void* self, std::uint8_t* to, std::size_t n) {
        auto& s = *static_cast<StreamSource*>(self);
        std::size_t got = 0;
        while (got < n && !s.ended) {
            const std::ptrdiff_t r = s.read(s.handle, to + got, n - got);
            if (r > 0 && static_cast<std::size_t>(r) <= n - got) {
                got += static_cast<std::size_t>(r);
            } else {
                // 0 ends the input; anything else is no answer a reader may give.
                s.ended = true;
                s.failed = r != 0;
            }
        }
        s.count += got;
        return got;
    }
};

// The caller's write callback as the codec's block sink. After a failure
// nothing more reaches the callback. It counts the bytes taken.
struct StreamSink {
    lzss_write_fn write;
    void* handle;
    std::uint64_t count = 0;
    bool failed = false;
    // Packing: counts the stream's margin from the bytes as they go out.
    InPlaceMargin* margin = nullptr;

    static std::size_t block(void* self, const std::uint8_t* from, std::size_t n) {
        auto& s = *static_cast<StreamSink*>(self);
        if (n == 0) return 0;
        if (s.failed || s.write(s.handle, from, n) != 0) {
            s.failed = true;
            return 0;
        }
        s.count += n;
        if (s.margin != nullptr) s.margin->add(from, n);
        return n;
    }
};

void count(lzss_stream_info& info, const StreamSource& in, const StreamSink& out) {
    info.input_size = in.count;
    info.output_size = out.count;
}

}  // namespace

int pack_stream(lzss_packer& packer, lzss_read_fn read, void* source, lzss_write_fn write,
                void* sink, lzss_stream_info& info) {
    info = lzss_stream_info{};
    StreamSource in{read, source};
    InPlaceMargin margin;
    StreamSink out{write, sink, 0, false, &margin};
    packer.margin = 0;
    const std::int64_t packed_size =
        run_encoder(packer, {StreamSource::block, &in}, {StreamSink::block, &out});
    count(info, in, out);
    // A failed read ends the input early, so the failed write that may
    // follow it is its consequence.
    if (in.failed) return LZSS_READ_FAILED;
    if (out.failed) return LZSS_WRITE_FAILED;

    const Frame frame = frame_for(packer.framing, packer.even, in.count, packed_size);
    if (frame.pad >= 0) {
        const auto pad = static_cast<std::uint8_t>(frame.pad);
        StreamSink::block(&out, &pad, 1);
        count(info, in, out);
        if (out.failed) return LZSS_WRITE_FAILED;
    }
    packer.margin = margin.value();
    if (!has_header(packer.framing)) return LZSS_OK;
    info.header[0] = frame.header[0];
    info.header[1] = frame.header[1];
    info.header_size = HEADER_SIZE;
    info.header_value = frame.header_value;
    return header_fits(frame.header_value) ? LZSS_OK : LZSS_HEADER_WRAPPED;
}

int unpack_stream(lzss_unpacker& unpacker, lzss_read_fn read, void* source, lzss_write_fn write,
                  void* sink, lzss_stream_info& info) {
    info = lzss_stream_info{};
    StreamSource in{read, source};
    StreamSink out{write, sink};
    std::array<std::uint8_t, HEADER_SIZE> header{};
    const bool framed = has_header(unpacker.framing);
    if (framed) {
        const std::size_t got = StreamSource::block(&in, header.data(), header.size());
        count(info, in, out);
        if (got < header.size()) return in.failed ? LZSS_READ_FAILED : LZSS_BAD_HEADER;
        info.header[0] = header[0];
        info.header[1] = header[1];
        info.header_size = HEADER_SIZE;
        info.header_value = unpacker.framing == Framing::input_size
                                ? header[0] | static_cast<unsigned>(header[1]) << 8
                                : header[1] | static_cast<unsigned>(header[0]) << 8;
    }
    decode({StreamSource::block, &in}, {StreamSink::block, &out}, unpacker.work);
    count(info, in, out);
    if (in.failed) return LZSS_READ_FAILED;
    if (out.failed) return LZSS_WRITE_FAILED;
    if (framed && !header_matches(unpacker.framing, header, in.count - HEADER_SIZE, out.count)) {
        return LZSS_BAD_HEADER;
    }
    // Counting what was written, rather than asking the sink, keeps the pad
    // rule right for sinks that have no position (a pipe).
    if (unpacker.even && (out.count & 1) != 0) {
        const std::uint8_t zero = 0;
        StreamSink::block(&out, &zero, 1);
        count(info, in, out);
        if (out.failed) return LZSS_WRITE_FAILED;
    }
    return LZSS_OK;
}

}  // namespace lzss::adapters
