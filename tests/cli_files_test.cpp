// The forms on many files (-m, -t, -l) and the option syntax they come
// with, with the real binary: every mistake refused before a file is
// opened, and every output the bytes of its own three-argument run.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "as_user.hpp"
#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

// An input that "-m" never gets to: a FIFO no one writes to (opening it
// would wait until the time limit ends the run), else a plain file.
std::string untouchable(const TempDir& dir) {
#if !defined(_WIN32)
    // Both branches give the same name, so the expected messages and directory listings can say
    // "fifo" on any platform. If mkfifo fails, the plain file still lets the tests check the
    // reasons, but opening it would no longer hang the run.
    if (mkfifo((dir / "fifo").c_str(), 0600) == 0) return "fifo";
#endif
    write_file(dir / "fifo", text("abc"));
    return "fifo";
}

// Runs that are given the file from untouchable() take these options. If the tool opened the FIFO
// it would block, and the limit turns that into a failed run instead of a stuck suite. On Windows
// that file is a plain one, so no limit is set.
test::RunOptions limited() {
    test::RunOptions o;
#if !defined(_WIN32)
    o.time_limit = 60;
#endif
    return o;
}

TEST(OptionSyntax, MistakesAreRefusedWithTheirReasonBeforeAnyFileIsOpened) {
    TempDir dir;
    const std::string in = untouchable(dir);
    // Most cases name this file as their output. Its content is compared after the loop, which
    // shows that no refused run truncated or replaced it.
    write_file(dir / "out", text("kept"));
    struct Case {
        Args args;
        std::string reason;
    };
    // A long option may be cut to any prefix that fits one name: "--ver" fits two and is refused,
    // while "--verb" fits only --verbose, and the message then gives the full name. In a bundle
    // such as "-mT" the value would be the next argument, and there is none. An empty value for -T
    // is refused too, not read as 0.
    const Case cases[] = {
        {{"--ver", "lzss", in, "out"},
         "option \"--ver\" is ambiguous; it may be --version, --verbose"},
        {{"--t=2", "lzss", in, "out"}, "option \"--t\" is ambiguous; it may be --test, --threads"},
        {{"-v", "--verbose=1", "lzss", in, "out"}, "option \"--verbose\" takes no value"},
        {{"--verb=", "lzss", in, "out"}, "option \"--verbose\" takes no value"},
        {{"-S"}, "option \"-S\" needs a value"},
        {{"-m", "--suffix"}, "option \"--suffix\" needs a value"},
        {{"-mT"}, "option \"-T\" needs a value"},
        {{"-m", "--output-dir"}, "option \"--output-dir\" needs a value"},
        {{"-vx", "lzss", in, "out"}, "unknown option \"-x\""},
        {{"-T", "x", "lzss", in, "out"},
         "-T takes the most threads to pack with, a number (0 for every core), not \"x\""},
        {{"--threads=-1", "lzss", in, "out"},
         "-T takes the most threads to pack with, a number (0 for every core), not \"-1\""},
        {{"-T", "", "lzss", in, "out"},
         "-T takes the most threads to pack with, a number (0 for every core), not \"\""},
        {{"-m", "-S", "", "lzss", in}, "the suffix (-S) must not be empty"},
        {{"-mS", "a/b", "lzss", in}, "the suffix (-S) must not hold a slash, as \"a/b\" does"},
        {{"-m", "--suffix=.z/", "lzss", in},
         "the suffix (-S) must not hold a slash, as \".z/\" does"},
        {{"-t", "-l", "unlzss", in}, "-t tests and -l lists: give one of them"},
        {{"-S", ".x", "lzss", in, "out"}, "-S names the outputs of -m, and goes with it"},
        {{"--output-dir=.", "lzss", in, "out"},
         "--output-dir names the outputs of -m, and goes with it"},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path(), limited());
        EXPECT_EQ(run.status, 1) << c.args[0];
        // Mistakes in the options print the usage text on standard output and the reason on
        // standard error. The refusals in BadInputIsRefusedWithItsReasonBeforeAnyWork leave
        // standard output empty instead, so the two kinds must stay apart.
        EXPECT_EQ(run.out, USAGE) << c.args[0];
        EXPECT_EQ(run.err, "lzsspack: " + c.reason + "\n" + TRY_HELP);
    }
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"fifo", "out"}));
}

TEST(OptionSyntax, GnuFormsMeanWhatTheirLongFormsMean) {
    TempDir dir;
    // Both headers overflow: their warning is the one -q keeps back.
    const Bytes input = test::random_bytes(70001, 7);
    write_file(dir / "in", input);
    // The library's own packing is the reference for the runs below, headers included. The size
    // header keeps only the low 16 bits: 70001 - 65536 = 4465, the number the warning quotes.
    const Bytes packed = lzss::pack(input, lzss::Framing::input_size, false).bytes;
    const std::string warning =
        "lzsspack: warning: \"out\": input size 70001 does not fit the 2-byte header, which holds "
        "4465\n";
    struct Case {
        Args options;
        bool warns;
        bool verbose;
    };
    // Of -q and -v the last one wins: "-vq" silences both the warning and the report, "-qv" shows
    // both. The -T rows give the value attached, as the next argument, after "=" and at the end of
    // a bundle ("-qT1"). None of them may change the bytes written.
    const Case cases[] = {
        {{"-q"}, false, false},
        {{"--quiet"}, false, false},
        {{"--qu"}, false, false},
        {{"-vq"}, false, false},
        {{"-qv"}, true, true},
        {{"--verb"}, true, true},
        {{"-T2", "-q"}, false, false},
        {{"-T", "2"}, true, false},
        {{"--threads", "0"}, true, false},
        {{"--thr=1", "-f"}, true, false},
        {{"-qT1"}, false, false},
    };
    for (const Case& c : cases) {
        Args args = c.options;
        for (const char* rest : {"encode1", "in", "out"}) args.push_back(rest);
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, "");
        // Comparing with c.warns checks both directions: the warning must come first on standard
        // error when expected, and must not come first when -q is in force. The " -> " looked for
        // next is part of the report that -v adds.
        EXPECT_EQ(run.err.find(warning) == 0, c.warns) << args[0] << ": " << run.err;
        EXPECT_EQ(run.err.find(" -> ") != std::string::npos, c.verbose) << args[0];
        EXPECT_TRUE(read_file(dir / "out") == packed) << args[0];
    }
    // -T wins over the environment, even over a value it would refuse.
    const auto run = run_tool({"-T3", "encode1", "in", "out"}, dir.path(),
                              {.environment = {"LZSSPACK_THREADS=x"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == packed);
}

TEST(ManyFiles, BadInputIsRefusedWithItsReasonBeforeAnyWork) {
    TempDir dir;
    const std::string in = untouchable(dir);
    write_file(dir / "a", text("abc"));
    fs::create_directory(dir / "d");
    // This folder has two uses: "e/../a" resolves to "a" only while "e" exists, and it is the
    // output folder of the first clash, so it must still be empty at the end.
    fs::create_directory(dir / "e");
    struct Case {
        Args args;
        std::string reason;
    };
    // The file "x" is never created, yet no expected reason mentions it: the mistake in the
    // arguments is reported before a missing input is. One name repeated as spelled gets "is given
    // twice", while two spellings of one file, such as "a" and "./a", get a message that quotes
    // both.
    const Case cases[] = {
        {{"-m"}, "-m needs a command word, then the files"},
        {{"-t"}, "-t needs a command word, then the files"},
        {{"-m", "lzss"}, "-m needs files after the command word"},
        {{"-l", "-q", "--", "unlzss"}, "-l needs files after the command word"},
        {{"-m", "lzss", in, "-"},
         "-m writes files named after its inputs: \"-\" (standard input) has no name; use COMMAND "
         "- OUTPUT"},
        {{"-m", "--output-dir=a", "lzss", in, "x"}, "--output-dir \"a\" is not a folder"},
        {{"-m", "--output-dir", "none", "lzss", in, "x"}, "--output-dir \"none\" does not exist"},
        {{"-t", "lzss", in, "x"}, "-t reads packed files: \"lzss\" is a packing command"},
        {{"-l", "encode1E", in, "x"}, "-l reads packed files: \"encode1E\" is a packing command"},
        {{"-m", "Lzss", in, "x"}, "unknown command \"Lzss\""},
        {{"-m", "--best", "unlzss", in, "x"}, "--best is for the packing commands, not \"unlzss\""},
        {{"-m", "lzss", in, "-v"}, "\"-v\": options go before the command word"},
        {{"-m", "lzss", in, "a", in}, "\"fifo\" is given twice"},
        {{"-m", "lzss", "a", "./a", in}, "\"a\" and \"./a\" are one file, given twice"},
        {{"-m", "--output-dir=d", "lzss", in, "a", "e/../a"},
         "\"a\" and \"e/../a\" are one file, given twice"},
        {{"-fm", "lzss", "-S", ".b", "a", "d/a.b", in},
         "\"-S\": options go before the command word"},
    };
    // A second file with the base name "a", for the clash below. With --output-dir the folder part
    // of an input is dropped, so "a" and "d/a" both lead to "e/a.lzss".
    write_file(dir / "d/a", text("abc"));
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path(), limited());
        EXPECT_EQ(run.status, 1) << c.args.back();
        EXPECT_EQ(run.out, "") << c.args.back();
        EXPECT_EQ(run.err, "lzsspack: " + c.reason + "\n" + TRY_HELP);
    }
    // Two inputs whose outputs are one, or an output that is an input.
    const Case clashes[] = {
        {{"-m", "--output-dir=e", "lzss", "a", "d/a", in},
         "\"a\" and \"d/a\" would both be written to \"e/a.lzss\""},
        {{"-fm", "unlzss", "a.lzss", in, "a"},
         "\"a.lzss\" would be written to \"a\", which is given as a file"},
    };
    write_file(dir / "a.lzss", text("x"));
    for (const Case& c : clashes) {
        const auto run = run_tool(c.args, dir.path(), limited());
        EXPECT_EQ(run.status, 1) << c.args.back();
        EXPECT_EQ(run.err, "lzsspack: " + c.reason + "\n" + TRY_HELP);
    }
    EXPECT_EQ(test::names_in(dir.path()),
              (std::vector<std::string>{"a", "a.lzss", "d", "e", "fifo"}));
    EXPECT_TRUE(fs::is_empty(dir / "e"));
}

// Inputs of every kind of size, with the bytes each gives alone.
std::vector<Bytes> inputs() {
    // The position in this list is the number in the file name, and the test below relies on it:
    // f1, f3 and f4 make the round trip and f2 is the one skipped. The last entry is larger than a
    // 2-byte size header can hold. Keep the order when adding inputs.
    return {
        {}, text("a"), text("abcabcabcabcabc"), test::random_bytes(5000, 3), Bytes(300000, 0x5A)};
}

TEST(ManyFiles, EachOutputIsItsOwnThreeArgumentRun) {
    const std::vector<Bytes> data = inputs();
    for (const char* word : test::packing_words()) {
        TempDir dir;
        Args args = {"-m", word};
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            write_file(dir / name, data[i]);
            args.push_back(name);
        }
        for (const Args& options : {Args{}, Args{"-T1"}, Args{"-T", "3"}}) {
            Args run_args = options;
            run_args.insert(run_args.end(), args.begin(), args.end());
            // The first round has no options and finds no outputs. Later rounds find those of the
            // round before and would be refused without -f. Putting it at the very front keeps
            // "-T" next to its "3": -f -T 3 -m WORD f0 and so on.
            if (!options.empty()) run_args.insert(run_args.begin(), "-f");
            const auto run = run_tool(run_args, dir.path());
            EXPECT_EQ(run.status, 0) << word;
            EXPECT_EQ(run.out, "");
            for (std::size_t i = 0; i < data.size(); ++i) {
                const std::string name = "f" + std::to_string(i);
                std::string warning;
                const Bytes alone = test::run_command(word, data[i], &warning);
                EXPECT_TRUE(read_file(dir / (name + ".lzss")) == alone) << word << " " << name;
                EXPECT_TRUE(read_file(dir / name) == data[i]);
            }
        }
        // And back, into a folder, with another suffix.
        fs::create_directory(dir / "back");
        const auto pack = run_tool({"-fm", "-S", ".z", word, "f1", "f3", "f4"}, dir.path());
        EXPECT_EQ(pack.status, 0);
        // The seventh character tells the framings apart: '1' in encode1 and encode1E leads to
        // decode1, anything else to decode. For "encode" itself, index 6 is the terminating null,
        // so the read stays within the string.
        const std::string unpacker = word[0] == 'l'   ? "unlzss"
                                     : word[6] == '1' ? "decode1"
                                                      : "decode";
        const auto back = run_tool(
            {"-m", "--suffix=.z", "--output-dir=back/", unpacker, "f1.z", "f3.z", "f4.z", "f2"},
            dir.path());
        // A file without the suffix is skipped with a note and does not count as a failure, so the
        // status stays 0 and no "f2" appears in the folder.
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "lzsspack: \"f2\" does not end with \".z\": skipped\n");
        EXPECT_TRUE(read_file(dir / "back/f1") == data[1]);
        EXPECT_TRUE(read_file(dir / "back/f3") == data[3]);
        EXPECT_TRUE(read_file(dir / "back/f4") == data[4]);
        EXPECT_EQ(test::names_in(dir / "back"), (std::vector<std::string>{"f1", "f3", "f4"}));
    }
}

TEST(ManyFiles, ExistingOutputsAreKeptWithoutForceAndOneFailureStopsNoOther) {
    TempDir dir;
    write_file(dir / "a", text("abc"));
    write_file(dir / "b", text("bcd"));
    write_file(dir / "b.lzss", text("kept"));
    // The whole of standard error is compared below, so the order of the lines matters; -T1 keeps
    // the work to one thread. The list mixes a file that succeeds, one whose output exists and one
    // that is missing.
    auto run = run_tool({"-m", "-T1", "-v", "lzss", "a", "b", "missing"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // The two spellings are part of the expected output: "Cant open" for an output, "Can't open"
    // for an input. The reasons go to standard error. The closing total counts only the finished
    // file: "abc" becomes a flag byte and three literals, 3 -> 4 bytes, or 133.3%.
    EXPECT_EQ(run.out, "Cant open \"b.lzss\"\nCan't open \"missing\"\n");
    EXPECT_EQ(run.err,
              "lzsspack: \"a\" -> \"a.lzss\": 3 -> 4 bytes (133.3%), in-place margin 1\n"
              "lzsspack: \"b.lzss\" exists; -f replaces it\n" +
                  test::reason_line("missing", test::system_text(ENOENT, 2)) +
                  "lzsspack: 1 of 3 files done: 3 -> 4 bytes\n");
    EXPECT_EQ(read_file(dir / "b.lzss"), text("kept"));
    EXPECT_EQ(read_file(dir / "a.lzss"), test::hex("07 61 62 63"));
    run = run_tool({"-m", "--force", "-q", "lzss", "a", "b"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "b.lzss"), test::hex("07 62 63 64"));
    // A failed file keeps what its output held, and leaves no file behind.
    write_file(dir / "bad.lz", text("\x05"));
    write_file(dir / "bad", text("before"));
    // With -f the tool may replace "bad", so only the failure itself protects the old content. The
    // input is a single byte, too short for a 2-byte header.
    run = run_tool({"-fm", "-S", ".lz", "decode1", "bad.lz"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Bad header in \"bad.lz\"\n");
    EXPECT_EQ(read_file(dir / "bad"), text("before"));
    EXPECT_EQ(test::names_in(dir.path()),
              (std::vector<std::string>{"a", "a.lzss", "b", "b.lzss", "bad", "bad.lz"}));
}

TEST(ManyFiles, TestFindsBadHeadersAndCutFiles) {
    TempDir dir;
    const Bytes data = test::random_bytes(3000, 5);
    const Bytes one = lzss::pack(data, lzss::Framing::input_size, false).bytes;
    const Bytes two = lzss::pack(data, lzss::Framing::packed_length, true).bytes;
    write_file(dir / "one", one);
    write_file(dir / "cut", Bytes(one.begin(), one.end() - 1));
    write_file(dir / "two", two);
    // Three bytes go, not one: a pad byte may be absent from a file with a packed-length header
    // ("00 05 03 61 62" still unpacks to "ab"), so a cut of one byte could remove only padding and
    // pass.
    write_file(dir / "twocut", Bytes(two.begin(), two.end() - 3));
    auto run = run_tool({"-t", "decode1", "one", "cut"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Bad header in \"cut\"\n");
    run = run_tool({"-t", "--", "decode", "two"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // Without -v a good file is reported by the status alone, and both streams stay empty.
    EXPECT_EQ(run.out + run.err, "");
    run = run_tool({"-tv", "decode", "two", "twocut"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Bad header in \"twocut\"\n");
    EXPECT_NE(run.err.find("lzsspack: \"two\": ok, " + std::to_string(two.size()) +
                           " bytes unpack to 3000\n"),
              std::string::npos);
    EXPECT_EQ(test::names_in(dir.path()),
              (std::vector<std::string>{"cut", "one", "two", "twocut"}));
}

TEST(ManyFiles, ListShowsFramingHeaderSizesAndTotal) {
    TempDir dir;
    write_file(dir / "a.lz",
               lzss::pack(text("abcabcabcabc"), lzss::Framing::input_size, true).bytes);
    write_file(dir / "e.lz", lzss::pack({}, lzss::Framing::input_size, false).bytes);
    const auto run = run_tool({"-l", "decode1", "a.lz", "e.lz"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // For a.lz: 2 header bytes, 1 flag byte, 3 literals and a 2-byte match make 8, and 1 - 8/12 is
    // 33.3%. The empty input has no ratio, so its column shows a dash. The total is worked out
    // from the sums, 1 - 10/12 = 16.7%, not from the two percentages.
    EXPECT_EQ(run.out,
              "    packed   unpacked   saved  framing       header  name\n"
              "         8         12   33.3%  input size        12  a.lz\n"
              "         2          0       -  input size         0  e.lz\n"
              "        10         12   16.7%                        (total)\n");
}

#if !defined(_WIN32)
// A signal removes every temporary file of the run, however many files are
// under way at once, and keeps every output already in place.
TEST(ManyFiles, ASignalRemovesEveryTemporaryFile) {
    if (test::under_emulator()) GTEST_SKIP() << "signals pass differently under emulation";
    for (const int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        write_file(dir / "done", text("abc"));
        ASSERT_EQ(mkfifo((dir / "p1").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir / "p2").c_str(), 0600), 0);
        int fds[2] = {-1, -1};
        bool under_way = false;
        const auto run = test::run_meanwhile(
            {"-m", "-T3", "lzss", "done", "p1", "p2"}, dir.path(), {.time_limit = 60},
            [&](int pid) {
                // Opening a FIFO for writing waits until a reader has it open, so these two calls
                // return only once the tool is reading both. That takes both files under way
                // together, hence -T3.
                fds[0] = open((dir / "p1").c_str(), O_WRONLY);
                fds[1] = open((dir / "p2").c_str(), O_WRONLY);
                for (int fd : fds) {
                    // The descriptors stay open after this write, so the tool sees no end of input
                    // and cannot finish p1 or p2 before the signal. Closing them here would let
                    // both outputs be completed.
                    if (fd >= 0) (void)!write(fd, "abcd", 4);
                }
                // Both temporary files in place, and the first output.
                for (int tries = 0; tries < 2000; ++tries) {
                    int temporaries = 0;
                    for (const auto& name : test::names_in(dir.path())) {
                        temporaries += name.rfind(".lzsspack-", 0) == 0;
                    }
                    under_way = temporaries == 2 && fs::exists(dir / "done.lzss");
                    if (under_way) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                kill(pid, sig);
            });
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
        EXPECT_TRUE(under_way);
        // The process must end by the signal itself, not by an ordinary exit with a failure
        // status, so that its caller can tell it was interrupted.
        EXPECT_EQ(run.signal, sig);
        EXPECT_EQ(test::names_in(dir.path()),
                  (std::vector<std::string>{"done", "done.lzss", "p1", "p2"}));
    }
}

class ManyFilesAsUser : public test::AsUserTest {};

// In a folder others may write to, with the sticky bit, another user's
// file is not replaced, even with -f, and the others go on.
TEST_P(ManyFilesAsUser, SharedFoldersKeepTheirRules) {
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    write_file((shared / "a").string(), text("abc"));
    write_file((shared / "b").string(), text("bcd"));
    write_file((shared / "b.lzss").string(), text("kept"));
    // The modes are set explicitly so that the umask cannot keep the tool, when run as the other
    // user, from reading its inputs.
    chmod((shared / "a").c_str(), 0644);
    chmod((shared / "b").c_str(), 0644);
    // b.lzss belongs to the other user of the pair.
    if (chown((shared / "b.lzss").c_str(), GetParam() ? 0 : 65534, GetParam() ? 0 : 65534) != 0) {
        // Giving a file to another user takes privileges. The owner is user 65534 when the
        // parameter is false and user 0 when it is true.
        GTEST_SKIP() << "needs root";
    }
    const auto run = run_tool({"-fm", "lzss", "a", "b"}, shared, options());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Cant open \"b.lzss\"\n");
    EXPECT_NE(run.err.find("\"b.lzss\" belongs to another user"), std::string::npos) << run.err;
    EXPECT_EQ(read_file((shared / "b.lzss").string()), text("kept"));
    // The refusal of "b" must not stop "a": its output is complete, and the listing that follows
    // shows no temporary file left in the shared folder.
    EXPECT_EQ(read_file((shared / "a.lzss").string()), test::hex("07 61 62 63"));
    EXPECT_EQ(test::names_in(shared), (std::vector<std::string>{"a", "a.lzss", "b", "b.lzss"}));
}

INSTANTIATE_TEST_SUITE_P(Users, ManyFilesAsUser, ::testing::Values(false, true), test::user_name);
#endif

}  // namespace
