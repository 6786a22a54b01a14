#include "handlers.hpp"

#include "lzss/codec.hpp"
#include "lzss/file_callbacks.hpp"
#include "messages.hpp"
#include "threads.hpp"

namespace cli {

int pack(const Job& job, lzss::Framing framing, bool even) {
    const bool header = lzss::has_header(framing);
    // Room for the header goes first: an output that cannot be positioned
    // (a pipe, a terminal) could only get the header after the stream.
    if (header && std::fseek(job.output, lzss::HEADER_SIZE, SEEK_SET) != 0) return -1;

    // The header counts the bytes read, which a pipe has no position for.
    lzss::CountedFile in{job.input, 0};
    lzss::LzssCodec codec{};
    codec.source = &in;
    codec.sink = job.output;
    codec.read_byte = lzss::counted_file_read_byte;
    codec.write_byte = lzss::file_write_byte;
    codec.read_block = lzss::counted_file_read_block;
    codec.write_block = lzss::file_write_block;
    encode_stream(codec);

    const lzss::Frame frame = lzss::frame_for(framing, even, in.bytes, codec.packed_size);
    if (frame.pad >= 0) std::fputc(frame.pad, job.output);
    if (!header) return 0;

    if (std::fseek(job.output, 0, SEEK_SET) != 0 ||
        std::fwrite(frame.header.data(), 1, frame.header.size(), job.output) !=
            frame.header.size()) {
        return -1;
    }
    if (!lzss::header_fits(frame.header_value)) {
        warn_header_overflow(job.output_path,
                             framing == lzss::Framing::input_size ? "input size" : "packed length",
                             frame.header_value);
    }
    return 0;
}

int unpack(const Job& job, bool even) {
    // Counting the unpacked bytes, rather than asking the output for its
    // position, keeps the pad rule right on pipes and terminals.
    lzss::CountedFile out{job.output, 0};
    lzss::LzssCodec codec{};
    codec.source = job.input;
    codec.sink = &out;
    codec.read_byte = lzss::file_read_byte;
    codec.write_byte = lzss::counted_file_write_byte;
    codec.read_block = lzss::file_read_block;
    codec.write_block = lzss::counted_file_write_block;
    codec.decode();
    if (even && (out.bytes & 1) != 0) std::fputc(0x00, job.output);
    return 0;
}

}  // namespace cli
