// The packing commands run as the real binary: framing, padding, header
// overflow and failures.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

// Passing 0 as the start position lets rfind match only at index 0, so this is a prefix test. It
// is true for encode, encodeE, encode1 and encode1E, and false for lzss and lzssE.
bool has_header(const std::string& word) {
    return word.rfind("encode", 0) == 0;
}

struct FramingCase {
    const char* word;
    const char* input;
    const char* expected;
};

TEST(PackCommands, FrameTheStream) {
    const FramingCase cases[] = {
        {"lzss", "", ""},
        {"lzssE", "", ""},
        {"encode1", "", "00 00"},
        {"encode1E", "", "00 00"},
        {"encode", "", "00 02"},
        {"encodeE", "", "00 02"},
        // Stream 07 61 62 63: four bytes, even.
        {"lzss", "abc", "07 61 62 63"},
        {"lzssE", "abc", "07 61 62 63"},
        {"encode1", "abc", "03 00 07 61 62 63"},
        {"encode1E", "abc", "03 00 07 61 62 63"},
        {"encode", "abc", "00 06 07 61 62 63"},
        {"encodeE", "abc", "00 06 07 61 62 63"},
        // Stream 03 61 62: three bytes, so E adds the pad byte 03 after it;
        // the header neither counts it nor changes the parity.
        {"lzss", "ab", "03 61 62"},
        {"lzssE", "ab", "03 61 62 03"},
        {"encode1", "ab", "02 00 03 61 62"},
        {"encode1E", "ab", "02 00 03 61 62 03"},
        {"encode", "ab", "00 05 03 61 62"},
        {"encodeE", "ab", "00 05 03 61 62 03"},
    };
    for (const auto& c : cases) {
        // Both sides go through to_hex, so a mismatch prints as readable hex instead of raw bytes.
        EXPECT_EQ(test::to_hex(test::run_command(c.word, text(c.input))),
                  test::to_hex(hex(c.expected)))
            << c.word << " \"" << c.input << "\"";
    }
    // Eighteen zero bytes pack to the three-byte stream 00 EE FF. That length is odd, so E appends
    // its low byte, 03.
    EXPECT_EQ(test::run_command("lzssE", Bytes(18, 0)), hex("00 EE FF 03"));
}

TEST(PackCommands, PadByteIsTheLowByteOfALongOddStream) {
    // Find random data whose stream is odd and longer than 5000 bytes.
    Bytes input;
    Bytes stream;
    // The empty stream has even length, so the body runs at least once. Among odd lengths the
    // second test rejects only those with low byte 1: 5121 is skipped, 5123 is accepted.
    for (std::uint32_t seed = 1; stream.size() % 2 == 0 || stream.size() % 256 < 3; ++seed) {
        input = test::alphabet_bytes(6000, 40, seed);
        stream = test::pack(input);
    }
    ASSERT_GT(stream.size(), 5000u);
    const auto s = stream.size();
    const Bytes out = test::run_command("encodeE", input);
    // Two header bytes, the stream, then one pad byte. The header value s + 2 counts itself but
    // not the pad: a stream of 5123 bytes would give header 14 05 and pad 03.
    ASSERT_EQ(out.size(), s + 3);
    EXPECT_EQ(out[0], static_cast<std::uint8_t>((s + 2) >> 8));
    EXPECT_EQ(out[1], static_cast<std::uint8_t>(s + 2));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin() + 2));
    EXPECT_EQ(out[s + 2], static_cast<std::uint8_t>(s));
}

TEST(PackCommands, HeadersWrapAt64KiBWithAWarning) {
    struct Case {
        std::size_t size;
        const char* header;
    };
    for (const Case& c :
         {Case{65535, "FF FF"}, Case{65536, "00 00"}, Case{65537, "01 00"}, Case{70001, "71 11"}}) {
        std::string err;
        // encode1 stores the input size low byte first, modulo 65536: 70001 - 65536 = 4465, which
        // is 0x1171, hence 71 11. 65535 is the largest size that fits, so it must produce no
        // warning.
        const Bytes out = test::run_command("encode1", Bytes(c.size, 'x'), &err);
        EXPECT_EQ(test::to_hex(Bytes(out.begin(), out.begin() + 2)), c.header) << c.size;
        if (c.size < 65536) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "lzsspack: warning: \"out\": input size " + std::to_string(c.size) +
                               " does not fit the 2-byte header, which holds " +
                               std::to_string(c.size % 65536) + "\n");
        }
    }
    // Random data packs to more than 64 KiB: the packed-length header wraps.
    const Bytes input = test::random_bytes(70000, 9);
    const std::size_t s = test::pack(input).size();
    std::string err;
    const Bytes out = test::run_command("encode", input, &err);
    ASSERT_EQ(out.size(), s + 2);
    // This header is high byte first, unlike that of encode1. The bytes promote to int before the
    // shift, so nothing is lost, and the cast keeps the comparison between signed values.
    EXPECT_EQ(out[0] << 8 | out[1], static_cast<int>((s + 2) % 65536));
    EXPECT_NE(err.find("packed length " + std::to_string(s + 2)), std::string::npos) << err;
}

TEST(PackCommands, EveryOutputUnpacksOnceItsHeaderIsRemoved) {
    Bytes sentence = text("It was the best of times, it was the worst of times; ");
    Bytes mixed;
    for (int i = 0; i < 300; ++i) mixed.insert(mixed.end(), sentence.begin(), sentence.end());
    const Bytes noise = test::random_bytes(9001, 11);
    // The repeated sentence gives long matches and the noise almost none, so one input covers both
    // kinds of data.
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    for (const Bytes& input : {Bytes{}, text("a"), text("ab"), Bytes(4097, 0), mixed}) {
        for (const test::Packing& packing : test::PACKINGS) {
            const char* const word = packing.word;
            Bytes out = test::run_command(word, input);
            // Only the header is removed; a pad byte stays, and unlzss must ignore it. For "ab",
            // lzssE gives 03 61 62 03: after two literals the next flag bit is 0, which announces
            // a two-byte reference, but only the pad is left.
            if (has_header(word)) out.erase(out.begin(), out.begin() + 2);
            EXPECT_EQ(test::run_command("unlzss", out), input) << word << " " << input.size();
        }
    }
}

// Runs the tool with one end of the job on a FIFO served by a thread.
TEST(PackCommands, PipesNeedNoPositionButHeadersDo) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs";
#else
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(dir / "in", text("ab"));

    test::RunResult run;
    for (const char* word : {"lzss", "lzssE"}) {
        const Bytes received = test::run_reading_fifo({word, "in", "pipe"}, dir.path(), fifo, &run);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(received, test::run_command(word, text("ab")));
    }
    // A header that depends on totals known only at the end means going back to the start of the
    // output, which a FIFO cannot do. The command must fail before any byte reaches the reader.
    for (const char* word : {"encode1", "encodeE"}) {
        const Bytes received = test::run_reading_fifo({word, "in", "pipe"}, dir.path(), fifo, &run);
        EXPECT_EQ(run.out, "Can't write \"pipe\"\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(received, Bytes{});  // nothing, rather than a header after the stream
    }

    // From a pipe, the input-size header counts the bytes read.
    const Bytes input = Bytes(1000, 'q');
    // A FIFO has no size to query up front, so the header, E8 03 for 1000 bytes, must match the
    // one from the ordinary run.
    run = test::run_feeding_fifo({"encode1", "pipe", "out"}, dir.path(), fifo, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "out"), test::run_command("encode1", input));
#endif
}

TEST(PackCommands, FailedWritesAreReportedAndLeaveNoFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a file size limit and mknod";
#else
    TempDir dir;
    // Random bytes barely compress, so every packing of these 5000 exceeds the 1000-byte limit set
    // below.
    write_file(dir / "in", test::random_bytes(5000, 2));
    // On Linux, character device 1, 7 is /dev/full, where every write fails for lack of space. An
    // empty path means the node is unavailable, and only the size-limit half runs.
    const std::string full = test::make_device(dir, "full", 1, 7);
    const bool have_full = !full.empty();
    for (const test::Packing& packing : test::PACKINGS) {
        const char* const word = packing.word;
        // A file size limit stands in for a full disk on a regular file.
        auto run = run_tool({word, "in", "out"}, dir.path(), {.file_size_limit = 1000});
        EXPECT_EQ(run.out, "Can't write \"out\"\n") << word;
        EXPECT_EQ(run.status, 1);
        // The partial file must be gone, which also lets the next packing start without an old
        // "out".
        EXPECT_FALSE(fs::exists(dir / "out")) << word;
        if (!have_full) continue;
        run = run_tool({word, "in", "full"}, dir.path());
        EXPECT_EQ(run.out, "Can't write \"full\"\n") << word;
        EXPECT_EQ(run.status, 1);
        // Cleanup must spare a device node. If it were deleted, the next packing would create an
        // ordinary file named "full" and its write would succeed.
        EXPECT_TRUE(fs::is_character_file(full));
    }
#endif
}

}  // namespace
