// The forms on many files (-m, -t, -l) where the system or the user makes
// things hard: no threads to spare, few open files, a full or closed
// standard output, a terminal as input, names with control characters,
// and a log that takes both streams.
#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

// A file name with a number in it, built up in place (GCC 12 warns, wrongly,
// of an overlap in "f" + std::to_string(i) in a Release build).
std::string numbered(const char* before, int i, const char* after) {
    std::string name = before;
    name += std::to_string(i);
    name += after;
    return name;
}

TEST(ManyFilesOptions, ClashesAndCountsThatDoNotFitAreRefused) {
    TempDir dir;
    write_file(dir / "a", text("abc"));
    struct Case {
        Args args;
        std::string reason;
    };
    const Case cases[] = {
        {{"-m", "-t", "unlzss", "a", "b"}, "-m writes files and -t tests: give one of them"},
        {{"-t", "-m", "unlzss", "a", "b"}, "-m writes files and -t tests: give one of them"},
        {{"-ml", "unlzss", "a", "b"}, "-m writes files and -l lists: give one of them"},
        {{"-l", "--multiple", "unlzss", "a", "b"},
         "-m writes files and -l lists: give one of them"},
        // -m was given: the reason is the clash, not that -S wants -m.
        {{"-m", "-S", ".x", "-t", "unlzss", "a"}, "-m writes files and -t tests: give one of them"},
        {{"-T", "99999999999999999999", "lzss", "a", "b"},
         "-T: \"99999999999999999999\" is more threads than a count can hold"},
        {{"--threads=4294967296", "-m", "lzss", "a", "b"},
         "-T: \"4294967296\" is more threads than a count can hold"},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.out, test::USAGE) << c.args[0];
        EXPECT_EQ(run.err, "lzsspack: " + c.reason + "\n" + TRY_HELP);
    }
    // The variable takes a count past 32 bits as every core, as it always
    // has; only -T, which is new, refuses one.
    auto run = run_tool({"-m", "--", "lzss", "a"}, dir.path(),
                        {.environment = {"LZSSPACK_THREADS=99999999999999999999"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "a.lzss"), test::hex("07 61 62 63"));
    write_file(dir / "b", text("bcd"));
    // Large counts that a number holds are as many as there are cores.
    for (const char* count : {"4294967295", "1048577"}) {
        run = run_tool({"-fm", "-T", count, "lzss", "a", "b"}, dir.path());
        EXPECT_EQ(run.status, 0) << count;
        EXPECT_EQ(read_file(dir / "a.lzss"), test::hex("07 61 62 63"));
        run = run_tool({"-fm", "lzss", "a", "b"}, dir.path(),
                       {.environment = {std::string("LZSSPACK_THREADS=") + count}});
        EXPECT_EQ(run.status, 0) << count;
    }
#if !defined(_WIN32)
    // A backslash is a folder's separator on Windows alone.
    run = run_tool({"-m", "-S", ".z\\", "lzss", "a", "b"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "a.z\\"), test::hex("07 61 62 63"));
#endif
}

TEST(ManyFilesOptions, AfterTheEndOfOptionsANameMayStartWithADash) {
    TempDir dir;
    write_file(dir / "-x.bin", text("abc"));
    write_file(dir / "-y", text("bcd"));
    auto run = run_tool({"-m", "--", "lzss", "-x.bin", "-y"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(read_file(dir / "-x.bin.lzss"), test::hex("07 61 62 63"));
    EXPECT_EQ(read_file(dir / "-y.lzss"), test::hex("07 62 63 64"));
    for (const Args& args : {Args{"-t", "--", "unlzss", "-x.bin.lzss", "-y.lzss"},
                             Args{"-fm", "--", "unlzss", "-x.bin.lzss", "-y.lzss"}}) {
        run = run_tool(args, dir.path());
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out + run.err, "") << args[0];
    }
    run = run_tool({"-l", "--", "unlzss", "-x.bin.lzss", "-y.lzss"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("  -x.bin.lzss\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / "-x.bin"), text("abc"));
    // Without "--" such a name is still taken for an option put late.
    run = run_tool({"-m", "lzss", "-x.bin", "-y"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lzsspack: \"-x.bin\": options go before the command word\n" + TRY_HELP);
}

TEST(ManyFilesNames, ASuffixAloneAndAnotherNameOfAnInputAreSaidAsTheyAre) {
    TempDir dir;
    write_file(dir / ".lzss", text("\x07"
                                   "abc"));
    write_file(dir / "x.lzss", test::hex("07 61 62 63"));
    auto run = run_tool({"-m", "unlzss", ".lzss", "x.lzss"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "lzsspack: \".lzss\" is named only the suffix \".lzss\": skipped\n");
    EXPECT_EQ(read_file(dir / "x"), text("abc"));
    write_file(dir / "b", text("bcd"));
    std::error_code error;
    fs::create_hard_link(dir / "b", dir / "a.lzss", error);
    if (error) GTEST_SKIP() << "no hard links here";
    write_file(dir / "a", text("abc"));
    run = run_tool({"-fm", "lzss", "a", "b"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lzsspack: \"a\" would be written to \"a.lzss\", the file given as \"b\"\n" +
                           TRY_HELP);
    EXPECT_EQ(read_file(dir / "b"), text("bcd"));
}

// What -t finds, as --help and the manual say: a header that disagrees
// with its stream, and no more.
TEST(ManyFilesTest, FindsWhatTheHeadersTellAndNoMore) {
    TempDir dir;
    Bytes data = test::random_bytes(3000, 9);
    // Streams of even and of odd length, for the pad byte's cases.
    Bytes even;
    Bytes odd;
    for (std::size_t size = 3000; even.empty() || odd.empty(); ++size) {
        data.push_back(static_cast<std::uint8_t>(size));
        const Bytes stream = lzss::pack(data, lzss::Framing::bare, false).bytes;
        (stream.size() % 2 == 0 ? even : odd) = data;
    }
    auto cut = [](Bytes bytes, std::size_t n) {
        bytes.resize(bytes.size() - n);
        return bytes;
    };
    auto grown = [](Bytes bytes, std::size_t n) {
        bytes.insert(bytes.end(), n, 0x41);
        return bytes;
    };
    const Bytes one = lzss::pack(odd, lzss::Framing::input_size, false).bytes;
    const Bytes one_padded = lzss::pack(odd, lzss::Framing::input_size, true).bytes;
    const Bytes two_even = lzss::pack(even, lzss::Framing::packed_length, false).bytes;
    const Bytes two_odd = lzss::pack(odd, lzss::Framing::packed_length, false).bytes;
    const Bytes two_padded = lzss::pack(odd, lzss::Framing::packed_length, true).bytes;
    const Bytes bare = lzss::pack(odd, lzss::Framing::bare, false).bytes;
    struct Case {
        const char* word;
        Bytes file;
        int status;
    };
    const Case cases[] = {
        {"decode1", one, 0},
        {"decode1", cut(one, 1), 1},
        {"decode1", cut(one, 100), 1},
        {"decode1", grown(one, 1), 0},  // a flag byte with nothing after it
        {"decode1", grown(one, 2), 1},
        {"decode1", cut(one_padded, 1), 0},  // the pad byte
        {"decode", two_even, 0},
        {"decode", cut(two_even, 1), 1},
        {"decode", grown(two_even, 1), 1},
        {"decode", grown(two_odd, 1), 0},  // taken for a pad byte
        {"decode", grown(two_odd, 2), 1},
        {"decode", cut(two_padded, 1), 0},  // the pad byte
        {"decode", cut(two_padded, 2), 1},
        {"unlzss", cut(bare, 7), 0},
        {"unlzss", grown(bare, 3), 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        write_file(dir / "f", c.file);
        const auto run = run_tool({"-t", "--", c.word, "f"}, dir.path());
        EXPECT_EQ(run.status, c.status) << "case " << i << ": " << c.word << " " << run.err;
    }
}

#if !defined(_WIN32)
bool sanitized_or_emulated() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return test::tool_is_emulated();
#endif
}

// Without memory for a thread's stack, the batch goes on with fewer
// threads, down to the calling one alone: every file as it would be.
TEST(ManyFilesLimits, WithoutThreadsToSpareEveryFileIsStillDone) {
    if (sanitized_or_emulated()) GTEST_SKIP() << "the cap would bind more than the tool";
    TempDir dir;
    Args pack = {"-m", "-T8", "encode1"};
    Args check = {"-t", "decode1"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = numbered("f", i, "");
        write_file(dir / name, test::random_bytes(20000 + i, static_cast<unsigned>(i)));
        pack.push_back(name);
        check.push_back(name + ".lzss");
    }
    // Far below what a thread's stack takes, above one thread's needs.
    auto run = run_tool(pack, dir.path(), {.data_limit = 4 << 20, .time_limit = 60});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    for (int i = 0; i < 6; ++i) {
        const std::string name = numbered("f", i, "");
        EXPECT_TRUE(read_file(dir / (name + ".lzss")) ==
                    lzss::pack(read_file(dir / name), lzss::Framing::input_size, false).bytes)
            << name;
    }
    run = run_tool(check, dir.path(), {.data_limit = 4 << 20, .time_limit = 60});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

// However few files the process may open, it opens no more than that at
// once: every file succeeds.
TEST(ManyFilesLimits, FewOpenFilesStillDoEveryFile) {
    if (sanitized_or_emulated())
        GTEST_SKIP() << "a sanitizer or an emulator holds files of its own";
    TempDir dir;
    Args args = {"-m", "-T16", "lzss"};
    for (int i = 0; i < 80; ++i) {
        const std::string name = numbered("", i, ".bin");
        write_file(dir / name, text("abc"));
        args.push_back(name);
    }
    for (const long limit : {16L, 24L}) {
        Args forced = args;
        forced.insert(forced.begin(), "-f");
        const auto run =
            run_tool(forced, dir.path(), {.open_files_limit = limit, .time_limit = 60});
        EXPECT_EQ(run.status, 0) << limit << ": " << run.err.substr(0, 200);
        EXPECT_EQ(run.out + run.err, "") << limit;
        for (int i = 0; i < 80; ++i) {
            EXPECT_EQ(read_file(dir / numbered("", i, ".bin.lzss")), test::hex("07 61 62 63"));
        }
    }
}

// -l's table is its result: one that cannot be written fails the run, with
// the reason, as gzip -l and xz -l do.
TEST(ManyFilesOutput, AListThatCannotBeWrittenFails) {
    TempDir dir;
    write_file(dir / "a.lz", test::hex("07 61 62 63"));
    write_file(dir / "b.lz", test::hex("07 62 63 64"));
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    auto run = run_tool({"-l", "unlzss", "a.lz", "b.lz"}, dir.path(), {.output_fd = full});
    close(full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test::reason_line("-", test::system_text(ENOSPC, 0)));
    run = run_tool({"-l", "unlzss", "a.lz", "b.lz"}, dir.path(), {.output_closed = true});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lzsspack: -l prints its table on standard output, which is closed\n");
    // -t prints nothing there: it needs none.
    run = run_tool({"-t", "unlzss", "a.lz", "b.lz"}, dir.path(), {.output_closed = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Packed data is never typed: -t and -l refuse a terminal as an input, as
// the run on one file does, and go on with the other files.
TEST(ManyFilesOutput, ATerminalIsNoPackedInput) {
    if (test::under_emulator()) GTEST_SKIP() << "terminals pass differently under emulation";
    TempDir dir;
    write_file(dir / "a.lz", test::hex("07 61 62 63"));
    for (const char* flag : {"-t", "-l"}) {
        test::Session session;
        session.input = true;
        std::string shown;
        const auto run = test::run_in_session({flag, "--", "unlzss", "-", "a.lz"}, dir.path(),
                                              {.time_limit = 20}, session, &shown);
        EXPECT_EQ(run.status, 1) << flag;
        EXPECT_NE(shown.find("lzsspack: \"-\" is a terminal; packed data is not read from one"),
                  std::string::npos)
            << flag << ": " << shown;
        if (flag[1] == 'l') {
            EXPECT_NE(run.out.find("  a.lz\n"), std::string::npos) << run.out;
        }
    }
}

// -l's table is on standard output, often the same terminal: no progress
// line is drawn amid its rows, where -t, with nothing there, draws one.
TEST(ManyFilesOutput, NoProgressLineCutsIntoAList) {
    if (test::under_emulator()) GTEST_SKIP() << "terminals pass differently under emulation";
    TempDir dir;
    const Bytes data(200000, 0x41);
    const Bytes packed = lzss::pack(data, lzss::Framing::bare, false).bytes;
    write_file(dir / "a.lz", test::hex("07 61 62 63"));
    for (const char* flag : {"-t", "-l"}) {
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        // The session's own terminal, in the foreground, as a shell runs it.
        test::Session session;
        session.output = flag[1] == 'l';
        std::string shown;
        const auto run = test::run_in_session(
            {flag, "--", "unlzss", "-", "a.lz"}, dir.path(),
            {.input_fd = feed[0], .time_limit = 20}, session, &shown, [&](int) {
                close(feed[0]);
                const std::size_t half = packed.size() / 2;
                EXPECT_EQ(write(feed[1], packed.data(), half), static_cast<ssize_t>(half));
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                const std::size_t rest = packed.size() - half;
                EXPECT_EQ(write(feed[1], packed.data() + half, rest), static_cast<ssize_t>(rest));
                close(feed[1]);
            });
        EXPECT_EQ(run.status, 0) << flag << ": " << shown;
        EXPECT_EQ(shown.find(" read") != std::string::npos, flag[1] == 't')
            << flag << ": " << shown;
        if (flag[1] == 'l') {
            EXPECT_NE(shown.find("  a.lz"), std::string::npos) << shown;
        }
    }
}

// Every name and word the runs on many files quote reaches a terminal
// escaped, as every other message has it, and a file or a pipe as it is.
TEST(ManyFilesOutput, NamesAreEscapedOnATerminalOnly) {
    if (test::under_emulator()) GTEST_SKIP() << "terminals pass differently under emulation";
    TempDir dir;
    const std::string name =
        "e\x1b"
        "c";
    const std::string escaped = "e\\033c";
    write_file(dir / name, text("abc"));
    write_file(dir / (name + ".lzss"), test::hex("07 61 62 63"));
    write_file(dir / "a", text("abc"));
    fs::create_directory(dir / "d");
    fs::create_directory(dir / "o");
    write_file(dir / ("d/" + name), text("abc"));
    struct Case {
        Args args;
        std::string said;  // with `escaped` as NAME stands for
    };
    const std::string N = "NAME";
    const Case cases[] = {
        {{"-m", "lzss", name, "a"}, "\"NAME.lzss\" exists; -f replaces it"},
        {{"-m", "unlzss", name, "a"}, "\"NAME\" does not end with \".lzss\": skipped"},
        {{"-m", "lzss", name, name}, "\"NAME\" is given twice"},
        {{"-m", "--output-dir=o", "lzss", name, "d/" + name},
         "\"NAME\" and \"d/NAME\" would both be written to \"o/NAME.lzss\""},
        {{"-m", "--output-dir=" + name, "lzss", "a", "b"}, "--output-dir \"NAME\" is not a folder"},
        {{"-m", "-S", "/" + name, "lzss", "a", "b"},
         "the suffix (-S) must not hold a slash, as \"/NAME\" does"},
        {{"-T", name, "lzss", "a", "b"},
         "-T takes the most threads to pack with, a number (0 for every core), not \"NAME\""},
        {{"-m", name, "a", "b"}, "unknown command \"NAME\""},
        {{"-t", name, "a", "b"}, "unknown command \"NAME\""},
        {{"-tv", "unlzss", name + ".lzss", "a.lzss"}, "\"NAME.lzss\": ok, 4 bytes unpack to 3"},
    };
    write_file(dir / "a.lzss", test::hex("07 61 62 63"));
    auto with = [&](std::string said, const std::string& as) {
        for (std::size_t at; (at = said.find(N)) != std::string::npos;) said.replace(at, 4, as);
        return "lzsspack: " + said;
    };
    for (const Case& c : cases) {
        std::string shown;
        const auto run = test::run_on_terminal(c.args, dir.path(), {.time_limit = 20}, &shown);
        EXPECT_NE(shown.find(with(c.said, escaped)), std::string::npos) << c.said << ": " << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << c.said;
        const auto logged = run_tool(c.args, dir.path(), {.time_limit = 20});
        EXPECT_NE(logged.err.find(with(c.said, name)), std::string::npos)
            << c.said << ": " << logged.err;
    }
    // -l's name column, on a terminal and in a file.
    const Args list = {"-l", "unlzss", name + ".lzss", "a.lzss"};
    std::string shown;
    test::run_on_terminal(list, dir.path(), {.output_on_terminal = true, .time_limit = 20}, &shown);
    EXPECT_NE(shown.find("  " + escaped + ".lzss"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(run_tool(list, dir.path()).out.find("  " + name + ".lzss\n"), std::string::npos);
}

// With both streams in one log (>log 2>&1), each line is whole, and a
// file's line on standard output follows its reason at once, whatever the
// threads: the lines are written as they are said.
TEST(ManyFilesOutput, ALogOfBothStreamsKeepsEachFilesLinesTogether) {
    TempDir dir;
    Args args = {"-m", "-v", "-T8", "lzss"};
    for (int i = 0; i < 24; ++i) {
        const std::string name = numbered("f", i, "");
        if (i % 2 == 0) write_file(dir / name, test::random_bytes(3000, static_cast<unsigned>(i)));
        args.push_back(name);
    }
    const auto run = run_tool(args, dir.path(), {.errors_to_output = true});
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 12 + 2 * 12 + 1) << run.out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (line.rfind("Can't open \"f", 0) == 0) {
            const std::string name = line.substr(12, line.size() - 13);
            ASSERT_GT(i, 0u);
            EXPECT_EQ(all[i - 1] + "\n", test::reason_line(name, test::system_text(ENOENT, 2)))
                << run.out;
            continue;
        }
        const bool reason = line.find("No such file") != std::string::npos;
        const bool done =
            line.rfind("lzsspack: \"f", 0) == 0 && line.find(" -> ") != std::string::npos;
        const bool total = line.rfind("lzsspack: 12 of 24 files done: 36000 -> ", 0) == 0;
        EXPECT_TRUE(reason || done || total) << line;
    }
}

// What was said before a signal ends the run is in the log: the lines are
// not left in a buffer.
TEST(ManyFilesOutput, ASignalKeepsTheLinesSaidBeforeIt) {
    if (test::under_emulator()) GTEST_SKIP() << "signals pass differently under emulation";
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
    // One file at a time: "p" waits for a writer that never comes.
    const auto run = test::run_meanwhile(
        {"-m", "-T1", "lzss", "missing", "p"}, dir.path(), {.time_limit = 60}, [](int pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(pid, SIGTERM);
        });
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(run.out, "Can't open \"missing\"\n");
}
#endif

}  // namespace
