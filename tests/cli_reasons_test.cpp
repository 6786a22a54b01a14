// Why a run failed, with the real binary: beside each fixed message on
// standard output, standard error says why in the system's own words (or,
// for a bad header, what the header holds and what the stream gives).
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

using test::reason_line;
using test::system_text;

#if !defined(_WIN32)
// Windows codes, for the expectations written for both systems.
constexpr unsigned long ERROR_FILE_NOT_FOUND = 2;
// Windows has a code of its own for a missing folder on the way to a file, where POSIX gives
// ENOENT for both. These constants exist just where windows.h, which defines macros of the same
// names, is not included.
constexpr unsigned long ERROR_PATH_NOT_FOUND = 3;
#endif

// Runs a table of commands that fail before any data is handled and compares both outputs whole,
// so an extra line on either one fails the test too. The cases share one folder and run in order.
TEST(Reasons, WhatCannotBeOpenedSaysWhy) {
    TempDir dir;
    write_file(dir / "in", text("abc"));
    write_file(dir / "out", text("kept"));
    fs::create_directory(dir / "folder");
    // The first argument is the errno value, the second the Windows code. Folders, by contrast,
    // are expected with the text of EISDIR on both systems.
    const std::string missing = system_text(ENOENT, ERROR_FILE_NOT_FOUND);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"lzss", "missing", "out"},
         "Can't open \"missing\"\n" + USAGE,
         reason_line("missing", missing)},
        // The input is reported first, even with an unknown word.
        {{"nonsense", "missing", "out"},
         "Can't open \"missing\"\n" + USAGE,
         reason_line("missing", missing)},
        {{"lzss", "folder", "out"},
         "Can't open \"folder\"\n" + USAGE,
         reason_line("folder", std::strerror(EISDIR))},
        {{"lzss", "in", "no/such/out"},
         "Cant open \"no/such/out\"\n" + USAGE,
         reason_line("no/such/out", system_text(ENOENT, ERROR_PATH_NOT_FOUND))},
        {{"lzss", "in", "folder"},
         "Cant open \"folder\"\n" + USAGE,
         reason_line("folder", std::strerror(EISDIR))},
        // The words and counts that are wrong have no reason beyond the
        // message, but where to read more.
        {{"nonsense", "in", "out"}, "Unknown command \"nonsense\"\n" + USAGE, test::TRY_HELP},
        {{"lzss", "in"}, USAGE, test::TRY_HELP},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path());
        // The trace reads two words, so a row needs at least two arguments; the shortest here,
        // "lzss in", has just that many.
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // Checked once after the loop: several cases name "out" as their output, and a single one that
    // emptied or replaced it would show here.
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
}

// Covers three refusals: reading a file, making a new name in a folder, and replacing a name
// already there.
TEST(Reasons, PermissionRefusedAsAnotherUser) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX users";
#else
    // Root passes the permission checks, so the refusals can be seen just in a run under another
    // user, and changing user itself needs root.
    if (!test::can_change_user()) GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    // Keeps the temporary folder's own mode out of the result: the refusals must come from
    // "secret" and "locked" alone.
    test::open_to_all(dir.path());
    // Root's own: nobody may neither read the file nor write in the folder.
    write_file(dir / "secret", text("abc"));
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "in", text("abc"));
    fs::create_directory(dir / "locked");
    // Mode 0755: others may enter and list the folder, so the path resolves, but creating a name
    // in it fails with EACCES.
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    write_file(dir / "locked/old", text("kept"));
    const std::string denied = std::strerror(EACCES);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"lzss", "secret", "out"},
         "Can't open \"secret\"\n" + USAGE,
         reason_line("secret", denied)},
        {{"lzss", "in", "locked/new"},
         "Cant open \"locked/new\"\n" + USAGE,
         reason_line("locked/new", denied)},
        {{"unlzss", "in", "locked/old"},
         "Cant open \"locked/old\"\n" + USAGE,
         reason_line("locked/old", denied)},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path(), {.unprivileged = true});
        EXPECT_EQ(run.status, 1) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "locked/old"), text("kept"));
    // The listing holds "old" and nothing else, so neither "new" nor a temporary file was left in
    // the folder.
    EXPECT_EQ(test::names_in(dir.path() / "locked"), std::vector<std::string>{"old"});
#endif
}

// Here the files open and the failure comes later, in a read or a write. The fixed message then
// stands alone, without the usage text that follows it when a file can't be opened.
TEST(Reasons, FailedReadsAndWritesSayWhy) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full and /proc/self/mem";
#else
    TempDir dir;
    write_file(dir / "in", test::prose(100000, 3));
    write_file(dir / "stream", test::pack(test::prose(100000, 3)));
    write_file(dir / "out", text("kept"));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so the error appears at the
    // first write that reaches the device.
    const std::string full = reason_line("/dev/full", std::strerror(ENOSPC));
    const Case cases[] = {
        {{"lzss", "in", "/dev/full"}, "Can't write \"/dev/full\"\n", full},
        {{"encode1E", "in", "/dev/full"}, "Can't write \"/dev/full\"\n", full},
        {{"unlzss", "stream", "/dev/full"}, "Can't write \"/dev/full\"\n", full},
        // Reading this process's memory from offset 0 fails.
        {{"encode", "/proc/self/mem", "out"},
         "Can't read \"/proc/self/mem\"\n",
         reason_line("/proc/self/mem", std::strerror(EIO))},
        {{"unlzssE", "/proc/self/mem", "out"},
         "Can't read \"/proc/self/mem\"\n",
         reason_line("/proc/self/mem", std::strerror(EIO))},
    };
    for (const Case& c : cases) {
        // The answer is the same on each turn, so without the device the test is skipped before
        // its first run, the /proc/self/mem cases included.
        if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
        const auto run = run_tool(c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args[1] << " " << c.args[2];
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
    // What --help and --version print is all they do: a full standard
    // output fails them, and says so.
    const int device = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(device, 0);
    for (const char* option : {"--help", "-V"}) {
        const auto printed = run_tool({option}, dir.path(), {.output_fd = device});
        EXPECT_EQ(printed.status, 1) << option;
        // Standard output is the full device, so just the status and standard error can be
        // checked; "-" is the name the reason gives to standard output.
        EXPECT_EQ(printed.err, reason_line("-", std::strerror(ENOSPC))) << option;
    }
    ::close(device);
    // A file that may grow no more: the write fails, and says so.
    const auto run = run_tool({"lzss", "in", "out"}, dir.path(), {.file_size_limit = 1000});
    // Past a file size limit POSIX also sends SIGXFSZ, which kills a process by default. Status 1
    // with the text of EFBIG therefore shows that the run outlived the signal and reported the
    // error itself.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, reason_line("out", std::strerror(EFBIG)));
    // The write broke off part way, yet the earlier content is whole: a partial result must not
    // take the place of an existing file.
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
#endif
}

TEST(Reasons, BadHeaderSaysWhatItHoldsAndWhatTheStreamGives) {
    TempDir dir;
    // 70000 bytes of one letter, under a header that holds 1.
    Bytes long_run = lzss::pack(Bytes(70000, 'a'), lzss::Framing::input_size).bytes;
    // Overwrites the low byte, then the high byte, of the two-byte header. The true size does not
    // fit 16 bits: 70000 - 65536 = 4464, the second figure in the expected text.
    long_run[0] = 1;
    long_run[1] = 0;
    struct Case {
        const char* word;
        Bytes file;
        std::string detail;
    };
    // The two words read the header differently. For decode1 it is the unpacked size, low byte
    // first: 04 01 is 4 + 1 * 256 = 260. For decode it is the packed length with the header's own
    // 2 bytes, high byte first: 01 06 is 256 + 6 = 262, while 4 bytes following call for 4 + 2 =
    // 6. A pad byte is offered as a reading when 4 bytes follow, but not for 3 or 0.
    const Case cases[] = {
        {"decode1", hex("00 00 07 61 62 63"),
         "the header holds 0, but the stream unpacks to 3 bytes"},
        {"decode1", hex("04 01 07 61 62 63"),
         "the header holds 260, but the stream unpacks to 3 bytes"},
        {"decode1", long_run,
         "the header holds 1, but the stream unpacks to 70000 bytes, 4464 in 16 bits"},
        {"decode", hex("00 09 03 61 62"),
         "the header holds 9, but 3 bytes follow it, for a header of 5"},
        {"decode", hex("00 09 07 61 62 63"),
         "the header holds 9, but 4 bytes follow it, for a header of 6 (or 5, the last being a "
         "pad byte)"},
        {"decode", hex("01 06 07 61 62 63"),
         "the header holds 262, but 4 bytes follow it, for a header of 6 (or 5, the last being "
         "a pad byte)"},
        {"decode", hex("00 00"), "the header holds 0, but 0 bytes follow it, for a header of 2"},
        {"decode1", {}, "0 bytes, too short for the 2-byte header"},
        {"decode", hex("00"), "1 byte, too short for the 2-byte header"},
    };
    for (const Case& c : cases) {
        write_file(dir / "bad", c.file);
        const auto run = run_tool({c.word, "bad", "out"}, dir.path());
        EXPECT_EQ(run.status, 1) << c.word << " " << test::to_hex(c.file);
        EXPECT_EQ(run.out, "Bad header in \"bad\"\n");
        EXPECT_EQ(run.err, "lzsspack: \"bad\": " + c.detail + "\n");
        // No case creates "out" beforehand, so its absence shows that a run with a bad header
        // leaves no output file behind.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST(Reasons, GoWhereTheMessagesMayGo) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /proc/self/fd links";
#else
    // The data on standard error: the reason goes to standard output, after
    // nothing else, and the message after it.
    TempDir dir;
    // The header holds 0, while the stream after it unpacks to "abc".
    write_file(dir / "bad", hex("00 00 07 61 62 63"));
    auto run = run_tool({"decode1", "bad", "/proc/self/fd/2"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // The unpacked bytes arrive although the run fails: the mismatch is reported after the data
    // has gone out, and a stream, unlike a file, can't be taken back.
    EXPECT_EQ(run.err, "abc");
    EXPECT_EQ(run.out,
              "lzsspack: \"bad\": the header holds 0, but the stream unpacks to 3 bytes\n"
              "Bad header in \"bad\"\n");
    write_file(dir / "in", test::prose(10000, 4));
    run = run_tool({"lzss", "in", "/dev/full"}, dir.path(), {.errors_to_output = true});
    // With both outputs joined in one capture their order can be checked: the reason comes first,
    // then the fixed message.
    EXPECT_EQ(run.out,
              reason_line("/dev/full", std::strerror(ENOSPC)) + "Can't write \"/dev/full\"\n");
#endif
}

}  // namespace
