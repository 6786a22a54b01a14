// Unpacking framed files with their headers checked, standard streams as
// "-", and the informational options, with the real binary; and the same
// header rules in the library.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

TEST(FramedUnpack, EveryFramedOutputUnpacksToItsInput) {
    const Bytes inputs[] = {
        {},
        text("a"),
        text("ab"),  // an odd stream, so the E forms pad it
        text("abc"),
        Bytes(18, 0),
        test::prose(65535, 1),
        test::prose(65536, 2),
        test::prose(65537, 3),
        test::random_bytes(70001, 4),  // a stream past 64 KiB: both headers wrap
        test::machine_code(200000, 5),
    };
    for (const Bytes& input : inputs) {
        for (const Packing& p : test::FRAMED_PACKINGS) {
            std::string warning;  // the large inputs overflow the headers
            const Bytes packed = test::run_command(p.word, input, &warning);
            EXPECT_TRUE(test::run_command(p.unpacker, packed) == input)
                << p.word << " on " << input.size() << " bytes";
            const lzss::Unpacked unpacked = lzss::unpack(packed, p.same);
            EXPECT_EQ(unpacked.status, lzss::Status::ok);
            EXPECT_TRUE(unpacked.bytes == input) << p.word << " on " << input.size() << " bytes";
        }
    }
}

// Files whose header does not fit what follows it, each made from an honest
// file: encode1 of abc is 03 00 07 61 62 63, of ten letters a 0A 00 01 61 00
// 60; encode of abc is 00 06 07 61 62 63; encodeE of ab is 00 05 03 61 62 03.
struct Lie {
    const char* unpacker;
    const char* name;
    const char* file;
};

const Lie LIES[] = {
    {"decode1", "header one more", "04 00 07 61 62 63"},
    {"decode1", "last byte cut", "03 00 07 61 62"},
    {"decode1", "pair cut", "0A 00 01 61 00"},
    {"decode1", "bytes added", "03 00 07 61 62 63 FF 41 42"},
    {"decode1", "one byte", "03"},
    {"decode1", "empty", ""},
    {"decode", "header one more", "00 07 07 61 62 63"},
    {"decode", "header one less, padded", "00 04 03 61 62 03"},
    {"decode", "last byte cut", "00 06 07 61 62"},
    {"decode", "bytes added", "00 06 07 61 62 63 41 42"},
    {"decode", "pad byte after an even stream", "00 06 07 61 62 63 04"},
    {"decode", "one byte", "00"},
    {"decode", "empty", ""},
};

TEST(FramedUnpack, HeadersThatDisagreeAreRefused) {
    for (const Lie& lie : LIES) {
        const Bytes file = hex(lie.file);
        TempDir dir;
        write_file(dir / "in", file);
        const auto run = run_tool({lie.unpacker, "in", "out"}, dir.path());
        EXPECT_EQ(run.out, "Bad header in \"in\"\n") << lie.unpacker << ", " << lie.name;
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fs::exists(dir / "out")) << lie.name;
        const Framing framing =
            std::string(lie.unpacker) == "decode1" ? Framing::input_size : Framing::packed_length;
        EXPECT_EQ(lzss::unpack(file, framing).status, lzss::Status::bad_header)
            << lie.unpacker << ", " << lie.name;
    }
}

TEST(FramedUnpack, APadByteIsAcceptedWhateverItHolds) {
    // "ab" packs to the odd stream 03 61 62: a fourth byte may follow it.
    for (const char* file : {"00 05 03 61 62 03", "00 05 03 61 62 00", "00 05 03 61 62"}) {
        EXPECT_EQ(test::run_command("decode", hex(file)), text("ab")) << file;
        EXPECT_EQ(lzss::unpack(hex(file), Framing::packed_length).bytes, text("ab"));
    }
    EXPECT_EQ(test::run_command("decode1", hex("02 00 03 61 62 03")), text("ab"));
}

TEST(StandardStreams, PackAndUnpackThroughPipes) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs its standard output to be a pipe the test reads";
#else
    const Bytes input = test::prose(100000, 6);
    const Bytes stream = lzss::pack(input).bytes;
    TempDir dir;
    auto run = run_tool({"lzss", "-", "-"}, dir.path(), {.input = &input, .output_to_pipe = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == stream);

    run = run_tool({"unlzss", "-", "-"}, dir.path(), {.input = &stream, .output_to_pipe = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == input);

    const Bytes framed = lzss::pack(input, Framing::input_size, true).bytes;
    run = run_tool({"decode1", "-", "-"}, dir.path(), {.input = &framed, .output_to_pipe = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == input);
    EXPECT_EQ(run.err, "");
#endif
}

TEST(StandardStreams, HeadersNeedAnOutputThatCanBePositioned) {
    const Bytes input = text("abcabcabcabc");
    TempDir dir;
    // Onto a file that standard output truncated: the header lands first.
    auto run = run_tool({"encode1", "-", "-"}, dir.path(), {.input = &input});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) ==
                lzss::pack(input, Framing::input_size).bytes);
#if !defined(_WIN32)  // the rest needs a pipe, and a file opened for appending, as stdout
    // Onto a pipe: refused before anything is written, the message on
    // standard error since standard output carries the data.
    const std::string unpositioned = test::reason_line(
        "-",
        "a header needs an output that can be positioned, not a pipe, a terminal or a file "
        "opened for appending");
    run = run_tool({"encode1", "-", "-"}, dir.path(), {.input = &input, .output_to_pipe = true});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, unpositioned + "Can't write \"-\"\n");

    // Onto a file standard output appends to: the header would land at the
    // end, so nothing is written.
    write_file(dir / "log", text("log\n"));
    int fd = test::open_redirection(dir / "log", true);
    run = run_tool({"encode", "-", "-"}, dir.path(), {.input = &input, .output_fd = fd});
    close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, unpositioned + "Can't write \"-\"\n");
    EXPECT_EQ(read_file(dir / "log"), text("log\n"));

    // Onto a device that takes any position and keeps none (/dev/zero stays
    // at 0): refused for what it is. The stream alone goes there as ever.
    write_file(dir / "in", input);
    run = run_tool({"encode1", "in", "/dev/zero"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test::reason_line("/dev/zero",
                                         "a header needs an output that can be positioned, and "
                                         "this device keeps no position"));
    EXPECT_EQ(run.out, "Can't write \"/dev/zero\"\n");
    run = run_tool({"lzss", "in", "/dev/zero"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err + run.out, "");
    // Found out when the output is opened, so refused before the input is
    // read (standard input a file shared with the test, as a shell's `<`
    // gives: its position tells). But a device that fails every write
    // gives that reason, as a write would.
    for (const char* device : {"/dev/zero", "/dev/full"}) {
        SCOPED_TRACE(device);
        const int shared = open((dir / "in").c_str(), O_RDONLY);
        ASSERT_GE(shared, 0);
        run = run_tool({"encode1", "-", device}, dir.path(), {.input_fd = shared});
        EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 0);
        close(shared);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, test::reason_line(device, device == std::string("/dev/full")
                                                         ? std::strerror(ENOSPC)
                                                         : "a header needs an output that can "
                                                           "be positioned, and this device "
                                                           "keeps no position"));
    }
    // Even a header and a stream small enough to be all in the buffer when
    // the device is found out.
    write_file(dir / "ab", text("ab"));
    run = run_tool({"encode1", "ab", "/dev/full"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test::reason_line("/dev/full", std::strerror(ENOSPC)));
    EXPECT_EQ(run.out, "Can't write \"/dev/full\"\n");

    // Sharing the output with what the caller writes before and after, as
    // `{ echo hi; lzsspack encode1 in -; echo bye; } > f` does: the header
    // lands right after "hi", and the position is left after the stream.
    fd = test::open_redirection(dir / "shared", false);
    ASSERT_EQ(write(fd, "hi\n", 3), 3);
    run = run_tool({"encode1", "-", "-"}, dir.path(), {.input = &input, .output_fd = fd});
    ASSERT_EQ(write(fd, "bye\n", 4), 4);
    close(fd);
    EXPECT_EQ(run.status, 0);
    Bytes expected = text("hi\n");
    const Bytes framed = lzss::pack(input, Framing::input_size).bytes;
    expected.insert(expected.end(), framed.begin(), framed.end());
    expected.insert(expected.end(), {'b', 'y', 'e', '\n'});
    EXPECT_EQ(read_file(dir / "shared"), expected);
#endif
}

TEST(StandardStreams, AFileNamedDashIsReachedAsDotSlashDash) {
    TempDir dir;
    write_file(dir / "-", text("abc"));
    auto run = run_tool({"lzss", "./-", "out"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "out"), hex("07 61 62 63"));
    run = run_tool({"unlzss", "out", "./-"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "-"), text("abc"));
}

TEST(Options, HelpAndVersion) {
    TempDir dir;
    auto run = run_tool({"--help"}, dir.path());
    EXPECT_EQ(run.out.find(test::USAGE), std::string::npos);
    EXPECT_NE(run.out.find("lzsspack [OPTION]... COMMAND INPUT OUTPUT"), std::string::npos);
    EXPECT_EQ(run.status, 0);
    run = run_tool({"--version"}, dir.path());
    EXPECT_EQ(run.out, "lzsspack " LZSSPACK_VERSION "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Anything else is an unknown option, refused with the fixed usage text.
    run = run_tool({"--helpme"}, dir.path());
    EXPECT_EQ(run.out, test::USAGE);
    EXPECT_EQ(run.err, "lzsspack: unknown option \"--helpme\"\n" + test::TRY_HELP);
    EXPECT_EQ(run.status, 1);
}

}  // namespace
