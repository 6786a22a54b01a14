// The data and the messages at a terminal, with the real binary on a
// pseudo-terminal: packed data is neither written to a terminal nor read
// from one, and the names a message quotes reach a terminal with their
// control characters escaped, but files and pipes byte for byte.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

#if !defined(_WIN32)

const test::Session ALL_ON_TERMINAL{.input = true, .output = true, .error = true};

// Standard input a regular file shared with the test, as a shell's `<`
// makes it: its position tells whether the tool read any of it.
struct SharedInput {
    explicit SharedInput(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {}
    ~SharedInput() { close(fd); }
    SharedInput(const SharedInput&) = delete;
    SharedInput& operator=(const SharedInput&) = delete;
    off_t position() const { return lseek(fd, 0, SEEK_CUR); }
    int fd;
};

TEST(TerminalData, PackedDataIsNotWrittenToATerminal) {
    TempDir dir;
    const Bytes input = test::prose(5000, 1);
    write_file(dir / "in", input);
    // Refused before a byte is read, whatever the header would need.
    for (const char* word : {"lzss", "lzssE", "encode1", "encodeE"}) {
        for (const char* output : {"-", "/dev/tty"}) {
            SCOPED_TRACE(std::string(word) + " - " + output);
            const SharedInput shared(dir / "in");
            std::string shown;
            const auto run = test::run_in_session({word, "-", output}, dir.path(),
                                                  {.input_fd = shared.fd, .time_limit = 20},
                                                  {.output = true}, &shown);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(shown, "lzsspack: \"" + std::string(output) +
                                 "\" is a terminal; packed data is not written to one\n");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(shared.position(), 0);
        }
    }
    // Unpacked data may go there.
    write_file(dir / "packed", lzss::pack(input).bytes);
    std::string shown;
    auto run =
        test::run_in_session({"unlzss", "packed", "-"}, dir.path(), {}, {.output = true}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == input);
    // And packed data to a pipe, standard error a terminal, as ever.
    run =
        test::run_in_session({"lzss", "in", "-"}, dir.path(), {.output_to_pipe = true}, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == lzss::pack(input).bytes);
}

TEST(TerminalData, PackedDataIsNotReadFromATerminal) {
    TempDir dir;
    // Refused at once, before the output is touched, rather than waiting for
    // what no one can type.
    write_file(dir / "out", text("kept"));
    for (const char* word : {"unlzss", "unlzssE", "decode1", "decode"}) {
        for (const char* input : {"-", "/dev/tty"}) {
            SCOPED_TRACE(std::string(word) + " " + input);
            std::string shown;
            const auto run = test::run_in_session({word, input, "out"}, dir.path(),
                                                  {.time_limit = 10}, ALL_ON_TERMINAL, &shown);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(shown, "lzsspack: \"" + std::string(input) +
                                 "\" is a terminal; packed data is not read from one\n");
            EXPECT_EQ(read_file(dir / "out"), text("kept"));
            EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"out"});
        }
    }
    // What is typed may be packed: the run waits for it (and is ended here).
    std::string shown;
    const auto run = test::run_in_session({"lzss", "-", "new"}, dir.path(), {.time_limit = 2},
                                          ALL_ON_TERMINAL, &shown);
    EXPECT_EQ(run.signal, SIGALRM);
    EXPECT_EQ(shown, "");
}

TEST(TerminalData, MessagesStayOffTheTerminalTheDataGoesTo) {
    // /dev/tty is the terminal standard error is: unpacked data written
    // there sends -v's line to standard output, a file here, as naming the
    // terminal by its own name does.
    if (test::tool_is_emulated()) {
        GTEST_SKIP() << "the emulator does not say which terminal controls the tool";
    }
    TempDir dir;
    const Bytes input = test::prose(3000, 2);
    write_file(dir / "packed", lzss::pack(input).bytes);
    std::string shown;
    const auto run =
        test::run_in_session({"-v", "unlzss", "packed", "/dev/tty"}, dir.path(), {}, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == input) << shown.substr(0, 200);
    EXPECT_EQ(run.out.rfind("lzsspack: \"packed\" -> \"/dev/tty\": ", 0), 0u) << run.out;
}

// What is typed at a terminal ends at the first Ctrl-D, on every path that
// reads it: what is typed after it belongs to whatever runs next.
TEST(TerminalData, TypedInputEndsAtTheFirstCtrlD) {
    TempDir dir;
    const Bytes typed = text("abc\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        lzss::Framing framing;
    };
    const Case cases[] = {
        {{"lzss", "-", "typed"}, {"LZSSPACK_THREADS=1"}, lzss::Framing::bare},
        {{"lzss", "-", "typed"}, {"LZSSPACK_THREADS=4"}, lzss::Framing::bare},
        {{"encode", "-", "typed"}, {}, lzss::Framing::packed_length},
        {{"--best", "lzss", "-", "typed"}, {}, lzss::Framing::bare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.environment.empty() ? "" : " " + c.environment[0]));
        int keyboard = -1;
        std::string shown;
        const auto run = test::run_in_session(
            c.args, dir.path(), {.environment = c.environment, .time_limit = 10},
            {.input = true, .cooked = true, .keyboard = &keyboard}, &shown, [&](int) {
                EXPECT_EQ(write(keyboard, "abc\n", 4), 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_EQ(write(keyboard, "\x04", 1), 1);
                // A run still reading takes this too.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                EXPECT_EQ(write(keyboard, "xyz\n\x04", 5), 5);
            });
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(read_file(dir / "typed") == lzss::pack(typed, c.framing).bytes);
    }
}

// What a terminal shows of a name: its control characters escaped as C
// writes them in a string, C1 ones too (in UTF-8, or as a lone byte), and
// every byte that is not part of well-formed UTF-8, the rest of UTF-8 as it
// is.
struct Escaped {
    std::string name;
    std::string shown;
};
const std::vector<Escaped> NAMES{
    {"x\x1b]0;title\a", "x\\033]0;title\\a"},
    {"two\nlines\r\t\b\v\f\x7f", "two\\nlines\\r\\t\\b\\v\\f\\177"},
    {"csi\xc2\x9b"
     "31m\x9b"
     "1m",
     "csi\\302\\23331m\\2331m"},
    {"\xc3\xa9t\xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf",
     "\xc3\xa9t\xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf"},
    // What is not UTF-8, byte by byte: a stray byte, overlong forms (here of
    // ESC and CSI), surrogates, beyond U+10FFFF, a sequence cut short.
    {"\xff", "\\377"},
    {"ov\xe0\x80\x9b"
     "31m\xc0\x9b\xc1\xbf",
     "ov\\340\\200\\23331m\\300\\233\\301\\277"},
    {"\xf0\x80\x80\x9b", "\\360\\200\\200\\233"},
    {"\xed\xa0\x80\xed\xbf\xbf", "\\355\\240\\200\\355\\277\\277"},
    {"\xf4\x90\x80\x80\xf5\x80", "\\364\\220\\200\\200\\365\\200"},
    {"cut\xe2\x82"
     "A\xe2",
     "cut\\342\\202A\\342"},
    // A backslash itself, so that an escape and its characters typed differ.
    {"q\\033z", "q\\\\033z"},
    {"q\x1bz", "q\\033z"},
};

TEST(TerminalNames, ControlCharactersAreEscapedOnATerminalOnly) {
    TempDir dir;
    write_file(dir / "in", text("abcabc"));
    for (const Escaped& name : NAMES) {
        SCOPED_TRACE(name.shown);
        // To files, byte for byte as ever.
        auto run = test::run_tool({"-v", "lzss", "in", name.name}, dir.path());
        const std::string verbose = run.err;
        EXPECT_EQ(verbose.rfind("lzsspack: \"in\" -> \"" + name.name + "\": 6 -> ", 0), 0u);
        run = test::run_tool({name.name, "in", "out"}, dir.path());
        EXPECT_EQ(run.out, "Unknown command \"" + name.name + "\"\n" + test::USAGE);

        // Standard error a terminal: the verbose line.
        std::string shown;
        run = test::run_in_session({"-v", "lzss", "in", name.name}, dir.path(), {}, {}, &shown);
        EXPECT_EQ(run.status, 0);
        std::string expected = verbose;
        expected.replace(expected.find(name.name), name.name.size(), name.shown);
        EXPECT_EQ(shown, expected);
        // Standard output a terminal too: the fixed messages.
        run = test::run_in_session({"lzss", name.name + "-missing", "out"}, dir.path(), {},
                                   {.output = true}, &shown);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(shown, test::reason_line(name.shown + "-missing", test::system_text(ENOENT, 2)) +
                             "Can't open \"" + name.shown + "-missing\"\n" + test::USAGE);
        run = test::run_in_session({name.name, "in", "out"}, dir.path(), {}, {.output = true},
                                   &shown);
        EXPECT_EQ(run.status, 1);
        // Built in steps: GCC 12 warns, wrongly, on one long chain of +.
        std::string unknown = "Unknown command \"" + name.shown + "\"\n";
        unknown += test::USAGE;
        unknown += test::TRY_HELP;
        EXPECT_EQ(shown, unknown);
    }
}

#endif

}  // namespace
