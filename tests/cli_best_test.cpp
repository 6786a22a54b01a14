// --best, with the real binary: every packing word writes what the library
// packs in its shortest mode with the same framing and pad rule, which
// unpacks to the input and is never longer than the standard bytes that the
// word alone still gives; an unpacking word refuses it before any file is
// opened.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <span>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

// What the library packs, the header in place, and the warning the tool
// gives for it when its header overflows.
struct Library {
    Bytes bytes;
    std::string warning;
};

Library library_pack(const Bytes& input, const Packing& w, bool best, const std::string& out) {
    lzss::Packer packer({w.same, w.even != 0, 1, best});
    std::size_t at = 0;
    Bytes written;
    const lzss::Streamed s = packer.pack(
        [&](std::span<std::uint8_t> buffer) {
            const std::size_t n = std::min(buffer.size(), input.size() - at);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](std::span<const std::uint8_t> bytes) {
            written.insert(written.end(), bytes.begin(), bytes.end());
            return true;
        });
    EXPECT_TRUE(s) << lzss::status_text(s.status);
    Library packed{Bytes(s.header.begin(), s.header.begin() + s.header_size), ""};
    packed.bytes.insert(packed.bytes.end(), written.begin(), written.end());
    if (s.header_wrapped) {
        packed.warning =
            "lzsspack: warning: \"" + out +
            "\": " + (w.same == Framing::input_size ? "input size " : "packed length ") +
            std::to_string(s.header_value) + " does not fit the 2-byte header, which holds " +
            std::to_string(s.header_value & 0xFFFF) + "\n";
    }
    return packed;
}

Bytes library_bytes(const Bytes& input, const Packing& w, bool best) {
    return library_pack(input, w, best, "").bytes;
}

TEST(Best, EveryPackingWordGivesTheShortestStream) {
    struct Input {
        const char* name;
        Bytes bytes;
    };
    // Past 192 KiB the standard packer runs on threads; past 64 KiB the
    // headers overflow.
    const Input inputs[] = {
        {"empty", {}},
        {"ab", text("ab")},
        {"prose", test::prose(30000, 7)},
        {"code", test::machine_code(20000, 8)},
        {"noise", test::random_bytes(70001, 9)},
        {"mixed", test::text_and_code(300000, 10)},
    };
    TempDir dir;
    for (const Input& in : inputs) {
        write_file(dir / in.name, in.bytes);
        for (const Packing& w : PACKINGS) {
            const std::string at = std::string(in.name) + " " + w.word;
            // A header that overflows is warned of, as ever: an encode
            // header counts this stream.
            const Library expected = library_pack(in.bytes, w, true, "best");
            auto run = run_tool({"--best", w.word, in.name, "best"}, dir.path());
            ASSERT_EQ(run.status, 0) << at << ": " << run.out << run.err;
            EXPECT_EQ(run.out, "") << at;
            EXPECT_EQ(run.err, expected.warning) << at;
            const Bytes best = read_file(dir / "best");
            EXPECT_TRUE(best == expected.bytes) << at;
            // The word alone: the standard bytes, as before.
            const Library standard_pack = library_pack(in.bytes, w, false, "standard");
            run = run_tool({w.word, in.name, "standard"}, dir.path());
            ASSERT_EQ(run.status, 0) << at;
            EXPECT_EQ(run.err, standard_pack.warning) << at;
            const Bytes standard = read_file(dir / "standard");
            EXPECT_TRUE(standard == standard_pack.bytes) << at;
            EXPECT_TRUE(standard == lzss::pack(in.bytes, w.same, w.even != 0).bytes) << at;
            EXPECT_LE(best.size(), standard.size()) << at;
            // The tool's own unpacker gives the input back.
            run = run_tool({w.unpacker, "best", "back"}, dir.path());
            EXPECT_EQ(run.status, 0) << at << ": " << run.out;
            EXPECT_TRUE(read_file(dir / "back") == in.bytes) << at;
        }
    }
    // On ordinary data it is shorter, not only no longer.
    EXPECT_LT(read_file(dir / "best").size(), read_file(dir / "standard").size());
}

TEST(Best, TheSameBytesForEveryThreadCountAndWithOtherOptions) {
    TempDir dir;
    const Bytes input = test::text_and_code(400000, 11);
    write_file(dir / "in", input);
    const Packing& w = PACKINGS[3];  // encode1E
    const Bytes expected = library_bytes(input, w, true);
    // Its size as a part of the input's, to a tenth of a percent.
    const std::size_t tenths = (expected.size() * 1000 + 200000) / 400000;
    const std::string verbose =
        "lzsspack: \"in\" -> \"out\": 400000 -> " + std::to_string(expected.size()) + " bytes (" +
        std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
        "%), header 400000 (6784 in 16 bits), in-place margin " +
        std::to_string(lzss::in_place_margin(expected, Framing::input_size).size) + "\n";
    for (const char* threads : {"LZSSPACK_THREADS=1", "LZSSPACK_THREADS=3", "LZSSPACK_THREADS"}) {
        const auto run = run_tool({"-v", "--best", "--", "encode1E", "in", "out"}, dir.path(),
                                  {.environment = {threads}});
        EXPECT_EQ(run.status, 0) << threads;
        EXPECT_TRUE(read_file(dir / "out") == expected) << threads;
        // The overflow's warning, then the verbose line.
        EXPECT_EQ(run.err,
                  "lzsspack: warning: \"out\": input size 400000 does not fit the 2-byte header, "
                  "which holds 6784\n" +
                      verbose);
    }
}

TEST(Best, UnpackingWordsRefuseItBeforeAnyFileIsOpened) {
    TempDir dir;
    write_file(dir / "out", text("kept"));
    std::string input = "missing";
#if !defined(_WIN32)
    // A FIFO no one writes to: opening it would wait until the time limit.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    input = "fifo";
#endif
    for (const char* word : {"unlzss", "unlzssE", "decode1", "decode"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--best", word, input, "out"}, {"-v", "--best", "--", word, input, "out"}}) {
            test::RunOptions o;
#if !defined(_WIN32)
            o.time_limit = 60;
#endif
            const auto run = run_tool(args, dir.path(), o);
            EXPECT_EQ(run.status, 1) << word;
            EXPECT_EQ(run.out, USAGE) << word;
            EXPECT_EQ(run.err, std::string("lzsspack: --best is for the packing commands, not \"") +
                                   word + "\"\n" + test::TRY_HELP);
        }
    }
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
    // An unknown word is found out as before: after the input is opened.
    auto run = run_tool({"--best", "nonsense", "missing", "out"}, dir.path());
    EXPECT_EQ(run.out, "Can't open \"missing\"\n" + USAGE);
    write_file(dir / "in", text("abc"));
    run = run_tool({"--best", "nonsense", "in", "out"}, dir.path());
    EXPECT_EQ(run.out, "Unknown command \"nonsense\"\n" + USAGE);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
}

}  // namespace
