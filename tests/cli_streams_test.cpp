// The tool's standard streams at their edges, with the real binary: no
// message ever goes into the data, whatever names the output is given and
// however the streams are shared; a closed stream that the run needs is an
// error; an output that feeds the input's own pipe is refused, not waited on.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

TEST(SharedStreams, MessagesStayOutOfTheDataWithErrorsOnTheSameFile) {
    // `lzsspack encode1 big - > o 2>&1`: the header overflows, and its
    // warning has nowhere to go but into the data; it is not given.
    TempDir dir;
    const Bytes input = test::random_bytes(70001, 31);
    write_file(dir / "big", input);
    const Bytes framed = lzss::pack(input, Framing::input_size).bytes;
    std::vector<std::string> outputs{"-"};
#if !defined(_WIN32)
    outputs.insert(outputs.end(), {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"});
#endif
    for (const std::string& out : outputs) {
        const auto run = run_tool({"encode1", "big", out}, dir.path(), {.errors_to_output = true});
        EXPECT_EQ(run.status, 0) << out;
        EXPECT_TRUE(text(run.out) == framed) << out << ": " << run.out.size() << " bytes";
    }
}

TEST(SharedStreams, MessagesStayOutOfTheDataWithErrorsOnTheSamePipe) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs its standard output to be a pipe the test reads";
#else
    // `lzsspack decode1 bad.lz - 2>&1 | consumer`: the unpacked bytes go
    // out before the header is found wrong; the consumer gets those alone,
    // and the status says the rest.
    TempDir dir;
    write_file(dir / "bad.lz", hex("00 00 07 61 62 63"));
    for (const char* out : {"-", "/dev/stdout"}) {
        const auto run = run_tool({"decode1", "bad.lz", out}, dir.path(),
                                  {.errors_to_output = true, .output_to_pipe = true});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_EQ(run.out, "abc") << out;
    }
    // With standard error elsewhere, it says why.
    const auto run = run_tool({"decode1", "bad.lz", "-"}, dir.path(), {.output_to_pipe = true});
    EXPECT_EQ(run.out, "abc");
    EXPECT_EQ(run.err,
              "lzsspack: \"bad.lz\": the header holds 0, but the stream unpacks to 3 bytes\n"
              "Bad header in \"bad.lz\"\n");
#endif
}

TEST(SharedStreams, MessagesBeforeTheOutputIsOpenedStayOutOfIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/stdout and /proc/self/fd";
#else
    // `lzsspack lzss missing /dev/stdout | lzsspack unlzss - got`: the
    // messages of a run that fails before its output is opened go to
    // standard error, whatever name standard output has.
    TempDir dir;
    write_file(dir / "in", text("abc"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const Case cases[] = {
            {{"lzss", "missing", out},
             test::reason_line("missing", test::system_text(ENOENT, 0)) +
                 "Can't open \"missing\"\n" + USAGE},
            {{"nope", "in", out}, "Unknown command \"nope\"\n" + USAGE + test::TRY_HELP},
        };
        for (const Case& c : cases) {
            for (const bool to_pipe : {true, false}) {
                const auto run = run_tool(c.args, dir.path(), {.output_to_pipe = to_pipe});
                EXPECT_EQ(run.out, "") << out << " " << c.args[0] << " " << c.args[1];
                EXPECT_EQ(run.err, c.message) << out;
                EXPECT_EQ(run.status, 1);
            }
        }
    }
#endif
}

TEST(ClosedStreams, DashForAClosedStreamIsAnError) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs closed POSIX descriptors";
#else
    // `lzsspack lzss small - >&-` and the like: there is nowhere for the
    // data to go, or nothing to read it from.
    TempDir dir;
    const Bytes small = text("small small small");
    write_file(dir / "small", small);
    write_file(dir / "x.lz", test::pack(small));
    write_file(dir / "x1.lz", lzss::pack(small, Framing::input_size).bytes);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string> >{{"lzss", "small", "-"},
                                                {"unlzss", "x.lz", "-"},
                                                {"decode1", "x1.lz", "-"},
                                                {"lzss", "small", "/dev/stdout"}}) {
        const auto run = run_tool(args, dir.path(), {.output_closed = true});
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[2];
        const std::string why =
            args[2] == "-" ? "standard output is closed" : "names a standard stream that is closed";
        EXPECT_EQ(run.err,
                  test::reason_line(args[2], why) + "Cant open \"" + args[2] + "\"\n" + USAGE);
    }
    for (const char* in : {"-", "/dev/stdin"}) {
        const auto run = run_tool({"lzss", in, "out"}, dir.path(), {.input_closed = true});
        EXPECT_EQ(run.status, 1) << in;
        EXPECT_EQ(run.out, std::string("Can't open \"") + in + "\"\n" + USAGE);
        EXPECT_EQ(run.err, test::reason_line(in, in == std::string("-")
                                                     ? "standard input is closed"
                                                     : "names a standard stream that is closed"));
        EXPECT_FALSE(fs::exists(dir / "out")) << in;
    }
    // What --help and --version print is their whole result.
    for (const char* option : {"--help", "--version"}) {
        const auto run = run_tool({option}, dir.path(), {.output_closed = true});
        EXPECT_EQ(run.status, 1) << option;
    }
    // Closed streams the run does not use are no fault, and take no file's
    // place: the output is complete, and nothing else is in the folder.
    for (const RunOptions& closed : {RunOptions{.input_closed = true, .output_closed = true},
                                     RunOptions{.streams_closed = true, .input_closed = true}}) {
        const auto run = run_tool({"encode1E", "small", "out"}, dir.path(), closed);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir / "out"), lzss::pack(small, Framing::input_size, true).bytes);
        EXPECT_EQ(test::names_in(dir.path()),
                  (std::vector<std::string>{"out", "small", "x.lz", "x1.lz"}));
        fs::remove(dir / "out");
    }
#endif
}

TEST(OwnPipe, AnOutputThatFeedsTheInputIsRefusedNotWaitedOn) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and /dev/stdin";
#else
    // `echo hi | lzsspack lzss - /dev/stdin` and `lzsspack lzss fifo fifo`
    // would wait forever for an input that only they could end.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "link");
    const Bytes hi = text("hi\n");
    struct Case {
        std::vector<std::string> args;
        bool piped;
    };
    const Case cases[] = {
        {{"lzss", "-", "/dev/stdin"}, true}, {{"unlzss", "-", "/dev/fd/0"}, true},
        {{"lzss", "fifo", "fifo"}, false},   {{"lzss", "fifo", "link"}, false},
        {{"encode", "link", "fifo"}, false},
    };
    for (const Case& c : cases) {
        RunOptions o{.input = c.piped ? &hi : nullptr, .time_limit = 60};
        const auto run = run_tool(c.args, dir.path(), o);
        EXPECT_EQ(run.status, 1) << c.args[1] << " " << c.args[2] << ": signal " << run.signal;
        EXPECT_EQ(run.out, "Cant open \"" + c.args[2] + "\"\n" + USAGE);
        EXPECT_EQ(run.err, "lzsspack: \"" + c.args[2] +
                               "\" is the input file; the output must be another file\n");
    }
    // A mistyped word is still reported as such.
    const auto run = run_tool({"lzs", "fifo", "fifo"}, dir.path(), {.time_limit = 60});
    EXPECT_EQ(run.out, "Unknown command \"lzs\"\n" + USAGE);
    EXPECT_EQ(run.status, 1);
#endif
}

}  // namespace
