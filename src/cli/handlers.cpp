#include "handlers.hpp"

#include "lzss/codec.hpp"
#include "lzss/file_callbacks.hpp"
#include "os.hpp"
#include "threads.hpp"

namespace cli {

namespace {

// A fresh context over the two streams, in blocks both ways.
void attach(lzss::LzssCodec& codec, lzss::CountedFile& in, lzss::CountedFile& out) {
    codec.source = &in;
    codec.sink = &out;
    codec.read_byte = lzss::counted_file_read_byte;
    codec.write_byte = lzss::counted_file_write_byte;
    codec.read_block = lzss::counted_file_read_block;
    codec.write_block = lzss::counted_file_write_block;
}

}  // namespace

Outcome pack(const Job& job, lzss::Framing framing, bool even) {
    const bool header = lzss::has_header(framing);
    // Room for the header goes first: an output that cannot be positioned
    // (a pipe, a terminal) could only get the header after the stream. The
    // null device keeps nothing, a header no more than the rest.
    if (header && !job.output_discards &&
        (job.output_start < 0 || !os::seek(job.output, job.output_start + lzss::HEADER_SIZE))) {
        return Outcome::cant_write;
    }

    // The header counts the bytes read, which a pipe has no position for.
    lzss::CountedFile in{job.input, 0};
    lzss::CountedFile out{job.output, 0};
    lzss::LzssCodec codec{};
    attach(codec, in, out);
    encode_stream(codec);

    const lzss::Frame frame = lzss::frame_for(framing, even, in.bytes, codec.packed_size);
    if (frame.pad >= 0) std::fputc(frame.pad, job.output);
    if (!header) return Outcome::done;
    if (!lzss::header_fits(frame.header_value)) {
        job.overflow->what = framing == lzss::Framing::input_size ? "input size" : "packed length";
        job.overflow->value = frame.header_value;
    }
    if (job.output_discards) return Outcome::done;

    // The header goes in last, at the start; the position is then put back
    // at the end, where whoever shares the output (a shell's redirection)
    // goes on writing. A header that did not land right after the start (an
    // output that appends, whatever the position) is a failed write.
    const std::int64_t end = os::tell(job.output);
    if (end < 0 || !os::seek(job.output, job.output_start) ||
        std::fwrite(frame.header.data(), 1, frame.header.size(), job.output) !=
            frame.header.size() ||
        std::fflush(job.output) != 0 ||
        os::tell(job.output) != job.output_start + lzss::HEADER_SIZE ||
        !os::seek(job.output, end)) {
        return Outcome::cant_write;
    }
    return Outcome::done;
}

Outcome unpack(const Job& job, bool even) {
    // Counting the unpacked bytes, rather than asking the output for its
    // position, keeps the pad rule right on pipes and terminals.
    lzss::CountedFile in{job.input, 0};
    lzss::CountedFile out{job.output, 0};
    lzss::LzssCodec codec{};
    attach(codec, in, out);
    codec.decode();
    if (even && (out.bytes & 1) != 0) std::fputc(0x00, job.output);
    return Outcome::done;
}

Outcome unpack_framed(const Job& job, lzss::Framing framing) {
    std::array<std::uint8_t, lzss::HEADER_SIZE> header{};
    if (std::fread(header.data(), 1, header.size(), job.input) != header.size()) {
        return Outcome::bad_header;
    }
    lzss::CountedFile in{job.input, 0};
    lzss::CountedFile out{job.output, 0};
    lzss::LzssCodec codec{};
    attach(codec, in, out);
    codec.decode();
    return lzss::header_matches(framing, header, in.bytes, out.bytes) ? Outcome::done
                                                                      : Outcome::bad_header;
}

}  // namespace cli
