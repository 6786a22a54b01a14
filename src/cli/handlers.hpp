#pragma once

#include <cstdint>
#include <cstdio>

#include "lzss/lzss.hpp"
#include "os.hpp"
#include "progress.hpp"

namespace cli {

// What a handler did, for the messages that follow it: the verbose line, a
// header's overflow, a bad header's detail.
struct Summary {
    lzss::Framing framing = lzss::Framing::bare;
    std::uint64_t input_bytes = 0;   // read from the input
    std::uint64_t output_bytes = 0;  // written, a header included
    // Whether there is a header (a framed input too short has none), and
    // its value: packing, what it stands for before it is cut to 16 bits;
    // unpacking, what it holds.
    bool header = false;
    std::uint64_t header_value = 0;
    // Packing: "input size" or "packed length" when the header's value did
    // not fit its 2 bytes, which the front end warns of once the output is
    // in place; else null.
    const char* overflow = nullptr;
    // Packing: the stream's in-place margin, which a program unpacking it
    // in place adds to the unpacked length; -1 when not packing.
    std::int64_t margin = -1;
};

// What a handler works on: both files are open and stay open; the front end
// closes them and checks their error state afterwards. A failure's reason
// goes into input.reason or output.reason.
struct Job {
    os::Input& input;
    os::Output& output;
    Summary& summary;
    // Counts the bytes read for the progress display.
    Progress& progress;
    // Packing: the shortest stream instead of the standard bytes.
    bool best = false;
    // Packing: the most threads to pack on, 0 for every core this process
    // may use, which the packer caps by those cores; 1 is the
    // single-thread packer alone. Inputs too small to gain stay on one
    // thread either way.
    unsigned threads = 0;
};

// How a handler ended, beyond what the streams' error states show.
enum class Outcome {
    done,
    cant_read,      // reading the input failed
    cant_write,     // a write failed, the output could not be positioned, or its header
                    // landed elsewhere
    bad_header,     // a framed input's header disagrees with its stream
    out_of_memory,  // no memory for the codec's state
};

using Handler = Outcome (*)(const Job& job);

// Packs the whole input into the output, framed; `even` adds the pad byte.
Outcome pack(const Job& job, lzss::Framing framing, bool even);

// Unpacks a bare stream; `even` pads an odd output with one 0x00 byte.
Outcome unpack(const Job& job, bool even);

// Unpacks a framed file; bad_header when its header disagrees with its
// stream, and the output is then discarded.
Outcome unpack_framed(const Job& job, lzss::Framing framing);

}  // namespace cli
