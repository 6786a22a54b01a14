// The real binary, run in a private folder: what it prints, writes and exits with.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"unlzss"}, {"unlzss", "in"}, {"unlzss", "in", "out", "extra"}};
    for (const auto& args : cases) {
        TempDir dir;
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, USAGE) << args.size() << " arguments";
        // Where to read more, and no reason: a bare wrong count is plain.
        EXPECT_EQ(run.err, test::TRY_HELP);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(CommandLine, MissingInputIsReportedFirstAndOutputKept) {
    TempDir dir;
    write_file(dir / "out", hex("AA BB"));
    // The input is looked at before the command word is judged: even with "nonsense" the message
    // is about the missing file, not an unknown command. The output must not be opened for writing
    // before both checks, or the two bytes in it would be lost.
    for (const char* word : {"unlzss", "nonsense"}) {
        const auto run = run_tool({word, "missing.bin", "out"}, dir.path());
        EXPECT_EQ(run.out, "Can't open \"missing.bin\"\n" + USAGE);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "out"), hex("AA BB"));
    }
}

TEST(CommandLine, OutputThatCannotBeCreated) {
    TempDir dir;
    write_file(dir / "in", hex("01 41"));
    fs::create_directory(dir / "folder");
    // Three ways for an output to fail: a parent folder that does not exist, a path that is a
    // folder, and an empty name.
    std::vector<std::string> outs{"no/such/dir/out.bin", "folder", ""};
#if !defined(_WIN32)  // POSIX symbolic links
    // A link to a folder is refused like the folder, and stays.
    fs::create_directory_symlink("folder", dir / "to_folder");
    outs.push_back("to_folder");
#endif
    for (const std::string& out : outs) {
        const auto run = run_tool({"unlzss", "in", out}, dir.path());
        EXPECT_EQ(run.out, "Cant open \"" + out + "\"\n" + USAGE);
        EXPECT_EQ(run.status, 1);
    }
    // A directory at the output path is never removed.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    // Nothing was made: the folder holds "in" and the entries named above
    // that existed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(outs.size()) - 1);
}

TEST(CommandLine, CommandWordsMatchExactly) {
    TempDir dir;
    write_file(dir / "in", hex("01 41"));
    write_file(dir / "out", hex("AA BB"));
    // Near misses of real words: other case, a space at either end, a letter short, a suffix too
    // many or in lower case, and the empty word. Trimming, case folding or prefix matching in the
    // tool would let one of them through.
    for (const char* word : {"foo", "UNLZSS", "Unlzss", "unlzss ", " unlzss", "unlzs", "unlzssEE",
                             "unlzsse", "encode1x", ""}) {
        const auto run = run_tool({word, "in", "out"}, dir.path());
        EXPECT_EQ(run.out, std::string("Unknown command \"") + word + "\"\n" + USAGE);
        EXPECT_EQ(run.status, 1);
        // A mistyped word leaves an existing output as it was.
        EXPECT_EQ(read_file(dir / "out"), hex("AA BB")) << word;
    }
}

// The stream and the expected bytes are written in hex. In a stream, a flag byte comes first and
// its bits are used from the lowest: 1 is a literal byte, 0 a two-byte copy.
struct UnpackCase {
    const char* word;
    const char* stream;
    const char* expected;
};

TEST(CommandLine, UnpackCommandsAreSilentOnSuccess) {
    // The E command adds a zero byte where the unpacked count is odd: 3 bytes become 4, while 2
    // bytes and 0 bytes stay as they are. In the last case one literal is followed by the copy 00
    // 60, whose high digit 6 means 6 + 3 = 9 bytes, read from the start of the data while it is
    // still being written: 1 + 9 = 10.
    const UnpackCase cases[] = {
        {"unlzss", "", ""},
        {"unlzssE", "", ""},
        {"unlzss", "07 61 62 63", "61 62 63"},
        {"unlzssE", "07 61 62 63", "61 62 63 00"},
        {"unlzssE", "03 61 62", "61 62"},
        {"unlzss", "01 61 00 60", "61 61 61 61 61 61 61 61 61 61"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "in", hex(c.stream));
        // The old output has 12 bytes, more than the longest result of 10, so a tail left over
        // from it would show in the comparison.
        write_file(dir / "out", hex("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
        const auto run = run_tool({c.word, "in", "out"}, dir.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(test::to_hex(read_file(dir / "out")), test::to_hex(hex(c.expected)))
            << c.word << " " << c.stream;
        EXPECT_EQ(read_file(dir / "in"), hex(c.stream));
    }
}

// An output name that is a link to a regular file gives way to a new file. Writing through the
// link would change "target", a file the user did not name.
TEST(CommandLine, SymbolicLinkAtOutputIsReplacedNotFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX symbolic links";
#else
    TempDir dir;
    write_file(dir / "in", hex("01 41"));
    write_file(dir / "target", hex("AA BB"));
    fs::create_symlink("target", dir / "out");
    const auto run = run_tool({"unlzss", "in", "out"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(read_file(dir / "out"), hex("41"));
    EXPECT_EQ(read_file(dir / "target"), hex("AA BB"));
#endif
}

// Links that lead to a stream are the exception to replacement: the data must reach the stream,
// and the link must stay.
TEST(CommandLine, LinkToAStreamIsWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX symbolic links and FIFOs";
#else
    TempDir dir;
    write_file(dir / "in", hex("01 41"));
    // The tool's own standard output, named by a link as /dev/stdout is.
    auto run = run_tool({"unlzss", "in", "/proc/self/fd/1"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "A");

    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "link");
    // Opening a FIFO for writing waits for a reader, so the helper has to read while the tool
    // runs; running the tool first and reading afterwards would hang.
    const Bytes received = test::run_reading_fifo({"unlzss", "in", "link"}, dir.path(), fifo, &run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(received, hex("41"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
#endif
}

TEST(CommandLine, DeviceAtOutputIsWrittenNotRemoved) {
    TempDir dir;
#if defined(_WIN32)
    // A reserved device name is the device, in whatever folder.
    write_file(dir / "in", hex("01 41"));
    for (const char* device : {"NUL", "nul"}) {
        const auto run = run_tool({"unlzssE", "in", device}, dir.path());
        EXPECT_EQ(run.out, "") << device;
        EXPECT_EQ(run.status, 0);
    }
#else
    // Character device 1, 3 is the null device on Linux. Making a private one in the folder means
    // that a tool that wrongly removes its output cannot harm the system's own.
    const std::string null_device = test::make_device(dir, "null", 1, 3);
    if (null_device.empty()) GTEST_SKIP() << "mknod not permitted";
    write_file(dir / "in", hex("01 41"));
    const auto run = run_tool({"unlzssE", "in", "null"}, dir.path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_character_file(null_device));
#endif
}

TEST(CommandLine, FullDeviceIsAWriteFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a device made with mknod";
#else
    TempDir dir;
    // Character device 1, 7 on Linux fails each write for lack of space, which gives a write error
    // without filling a disk.
    const std::string full = test::make_device(dir, "full", 1, 7);
    if (full.empty()) GTEST_SKIP() << "mknod not permitted";
    write_file(dir / "in", hex("01 41"));
    for (const char* word : {"unlzss", "unlzssE"}) {
        const auto run = run_tool({word, "in", "full"}, dir.path());
        // A failed write is reported without the usage text, unlike an output that can't be
        // opened: the command line was right.
        EXPECT_EQ(run.out, "Can't write \"full\"\n") << word;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::is_character_file(full));
    }
    // What --help and --version print is all they do: failing, they fail.
    for (const char* option : {"--help", "--version"}) {
        const int fd = test::open_redirection(full, false);
        const auto run = run_tool({option}, dir.path(), {.output_fd = fd});
        close(fd);
        EXPECT_EQ(run.status, 1) << option;
    }
#endif
}

TEST(CommandLine, FailedWriteRemovesTheIncompleteFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a file size limit";
#else
    TempDir dir;
    // The flag byte 01 gives one literal and seven copies. Each copy F0 takes 15 + 3 = 18 bytes,
    // so the stream unpacks to 1 + 7 * 18 = 127 bytes, well past the limit of 50.
    write_file(dir / "in", hex("01 61 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0 00 F0"));
    const auto run = run_tool({"unlzss", "in", "out"}, dir.path(), {.file_size_limit = 50});
    EXPECT_EQ(run.out, "Can't write \"out\"\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
#endif
}

// A pipe has no size to ask for and no position to seek to, so whether a zero byte is due must
// come from the tool's own count of what it wrote: 3 is odd, so one follows.
TEST(CommandLine, UnpackPadsByCountOntoAPipe) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs";
#else
    TempDir dir;
    write_file(dir / "in", hex("07 61 62 63"));
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::RunResult run;
    const Bytes received =
        test::run_reading_fifo({"unlzssE", "in", "pipe"}, dir.path(), fifo, &run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(received, hex("61 62 63 00"));
#endif
}

}  // namespace
