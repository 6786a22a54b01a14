// The progress display, with the real binary on a pseudo-terminal: a run
// that takes longer than about a second shows the bytes read (and the part
// of the input, when its size is known) on standard error, and erases it at
// the end; never when standard error is no terminal or carries the data.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

const std::vector<std::string> ONE_THREAD{"LZSSPACK_THREADS=1"};

#if !defined(_WIN32)

// Runs `args` with standard input a pipe that gets `data` in two halves,
// 1.5 seconds apart, so that the run lasts that long on any machine.
test::RunResult run_slowly_fed(const std::vector<std::string>& args, const TempDir& dir,
                               const Bytes& data, test::RunOptions options, std::string* terminal) {
    // Not inherited: the tool must see the end of its input when the test
    // closes its end.
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    options.input_fd = feed[0];
    const auto meanwhile = [&](int) {
        close(feed[0]);
        const std::size_t half = data.size() / 2;
        EXPECT_EQ(write(feed[1], data.data(), half), static_cast<ssize_t>(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::size_t rest = data.size() - half;
        EXPECT_EQ(write(feed[1], data.data() + half, rest), static_cast<ssize_t>(rest));
        close(feed[1]);
    };
    if (terminal == nullptr) return test::run_meanwhile(args, dir.path(), options, meanwhile);
    // The run's own terminal, as in a shell.
    const test::Session session{.output = options.output_on_terminal};
    options.output_on_terminal = false;
    return test::run_in_session(args, dir.path(), options, session, terminal, meanwhile);
}

// Runs `args` in a terminal session with standard input a pipe that gets
// `data` in `pieces` pieces, `gap` apart, so that the line is redrawn all
// the while on any machine. `last` gets the tool's process id after the last
// piece, before the pipe is closed.
test::RunResult run_fed_in_session(const std::vector<std::string>& args, const TempDir& dir,
                                   const Bytes& data, int pieces, std::chrono::milliseconds gap,
                                   const test::Session& session, std::string* terminal,
                                   const std::function<void(int)>& last = nullptr) {
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    test::RunOptions options;
    options.input_fd = feed[0];
    options.time_limit = 60;
    return test::run_in_session(args, dir.path(), options, session, terminal, [&](int pid) {
        close(feed[0]);
        const std::size_t piece = data.size() / static_cast<std::size_t>(pieces) + 1;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            if (at > 0) std::this_thread::sleep_for(gap);
            const std::size_t n = std::min(piece, data.size() - at);
            EXPECT_EQ(write(feed[1], data.data() + at, n), static_cast<ssize_t>(n));
        }
        if (last) last(pid);
        close(feed[1]);
    });
}

// What a terminal shows, row by row, as VT100's heirs do: a character in
// the last column leaves the cursor there, and the next one starts a new
// row; a terminal made narrower cuts its rows (it does not wrap them anew).
struct Screen {
    std::size_t columns;
    std::vector<std::string> rows{""};
    std::size_t column = 0;
    bool at_edge = false;

    void put(const std::string& written) {
        for (const char c : written) {
            if (c == '\r') {
                column = 0;
                at_edge = false;
                continue;
            }
            if (at_edge) {
                rows.emplace_back();
                column = 0;
                at_edge = false;
            }
            std::string& row = rows.back();
            if (row.size() <= column) row.resize(column + 1, ' ');
            row[column] = c;
            if (column + 1 == columns) {
                at_edge = true;
            } else {
                ++column;
            }
        }
    }
    void narrow(std::size_t to) {
        columns = to;
        for (std::string& row : rows) row.resize(std::min(row.size(), to));
        column = std::min(column, to - 1);
        at_edge = false;
    }
    bool blank() const {
        return std::all_of(rows.begin(), rows.end(), [](const std::string& row) {
            return row.find_first_not_of(' ') == std::string::npos;
        });
    }
};

// The lines drawn, each from the carriage return that starts it.
std::vector<std::string> lines_drawn(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t next = shown.find_first_of("\r\n", at + 1);
        lines.push_back(shown.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return lines;
}

#endif

TEST(Progress, ShownOnATerminalAndErasedAtTheEnd) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a pseudo-terminal";
#else
    TempDir dir;
    const Bytes input = test::random_bytes(640 * 1024, 9);
    write_file(dir / "in", input);
    // The output a FIFO the test drains slowly: the run lasts some seconds
    // however fast the packer is, its input a file of known size.
    const std::string fifo = dir / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes drained;
    const auto drain = [&](int) {
        const int fd = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::uint8_t buffer[8192];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            drained.insert(drained.end(), buffer, buffer + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    };
    std::string shown;
    auto run = test::run_in_session({"lzss", "in", "out.fifo"}, dir.path(),
                                    {.environment = ONE_THREAD}, {}, &shown, drain);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(drained == lzss::pack(input).bytes);
    // Redrawn in place: every line starts with a carriage return, and the
    // last thing written takes it all off again.
    ASSERT_FALSE(shown.empty()) << "no progress in a run of some seconds";
    EXPECT_EQ(shown.front(), '\r');
    EXPECT_EQ(shown.back(), '\r');
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(test::last_line_shown(shown).find_first_not_of(' '), std::string::npos) << shown;
    // The input's size is known: the part read is shown too.
    const std::string first = shown.substr(1, shown.find('\r', 1) - 1);
    EXPECT_EQ(first.rfind("lzsspack: ", 0), 0u) << first;
    EXPECT_NE(first.find(" KiB read, "), std::string::npos) << first;
    EXPECT_EQ(first.back(), '%') << first;

    // From a pipe, only the bytes read; a message that follows comes after
    // the line is erased. Here the verbose line.
    const Bytes small = test::prose(200000, 5);
    run = run_slowly_fed({"-v", "encode", "-", "out"}, dir, small, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(small, lzss::Framing::packed_length).bytes);
    ASSERT_EQ(shown.front(), '\r') << shown;
    const std::size_t line = shown.find("\rlzsspack: \"-\" -> \"out\": 200000 -> ");
    ASSERT_NE(line, std::string::npos) << shown;
    EXPECT_EQ(shown.find('%'), shown.find("%), header"));
    EXPECT_NE(shown.find(" read"), std::string::npos);
    EXPECT_EQ(test::last_line_shown(shown.substr(0, line + 1)).find_first_not_of(' '),
              std::string::npos);
    EXPECT_EQ(shown.back(), '\n');
#endif
}

// A run on many files draws one line for the batch: here -t, one file at a
// time, the bytes read so far; erased before each file's message.
TEST(Progress, ARunOnManyFilesShowsOneLine) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a pseudo-terminal";
#else
    TempDir dir;
    const Bytes small = test::prose(200000, 6);
    const Bytes packed = lzss::pack(small, lzss::Framing::packed_length).bytes;
    write_file(dir / "first.lz", packed);
    std::string shown;
    const auto run =
        run_slowly_fed({"-tv", "-T1", "--", "decode", "first.lz", "-"}, dir, packed, {}, &shown);
    EXPECT_EQ(run.status, 0);
    const std::string size = std::to_string(packed.size());
    const std::size_t second =
        shown.find("\rlzsspack: \"-\": ok, " + size + " bytes unpack to 200000");
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_NE(shown.find(" read"), std::string::npos) << shown;
    EXPECT_EQ(test::last_line_shown(shown.substr(0, second + 1)).find_first_not_of(' '),
              std::string::npos);
    EXPECT_NE(shown.find("lzsspack: 2 of 2 files tested"), std::string::npos) << shown;
#endif
}

TEST(Progress, NeverWithoutATerminalOrOnTheData) {
#if defined(_WIN32)
    // Standard error a file, not a console: nothing on it.
    TempDir dir;
    const Bytes input = test::random_bytes(640 * 1024, 9);
    write_file(dir / "in", input);
    const auto run = run_tool({"lzss", "in", "out"}, dir.path(), {.environment = ONE_THREAD});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(input).bytes);
#else
    TempDir dir;
    const Bytes small = test::prose(200000, 6);
    const Bytes stream = lzss::pack(small).bytes;
    // Standard error a file: nothing on it.
    auto run = run_slowly_fed({"lzss", "-", "out"}, dir, small, {}, nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    // The terminal is where the data goes: nothing but the data on it
    // (unpacked data, as packed data is not written to a terminal).
    std::string shown;
    run = run_slowly_fed({"unlzss", "-", "/dev/stderr"}, dir, stream, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == small);
    // Standard error a terminal, standard output the data's pipe and
    // messages routed elsewhere: the terminal stays clear of the data.
    write_file(dir / "in", small);
    run = run_slowly_fed({"unlzss", "-", "-"}, dir, stream, {.output_to_pipe = true}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == small);
    EXPECT_NE(shown.find("lzsspack: "), std::string::npos) << "the data is not on the terminal";
    // Standard output and error on one terminal, as in a shell where
    // neither is redirected: the data alone reaches it.
    run = run_slowly_fed({"unlzss", "-", "-"}, dir, stream, {.output_on_terminal = true}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == small)
        << shown.size() << " bytes on the terminal, " << small.size() << " unpacked";
#endif
}

TEST(Progress, NothingForAQuickRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a pseudo-terminal";
#else
    // Runs far shorter than a second, their input read at once from a file
    // or a pipe: the terminal stays as it was.
    TempDir dir;
    const Bytes input = test::prose(20000, 7);
    write_file(dir / "in", input);
    std::string shown;
    auto run = test::run_in_session({"lzss", "in", "out"}, dir.path(), {}, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(input).bytes);
    const Bytes stream = lzss::pack(input).bytes;
    run = test::run_in_session({"unlzss", "-", "back"}, dir.path(), {.input = &stream}, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(read_file(dir / "back") == input);
#endif
}

#if !defined(_WIN32)

using std::chrono::milliseconds;

// A job in the background must neither draw over what the user types nor,
// under `stty tostop`, stop itself for the terminal's sake.
TEST(ProgressJobs, ABackgroundRunDrawsNothingAndNeverStops) {
    TempDir dir;
    const Bytes input = test::prose(200000, 7);
    for (const bool tostop : {false, true}) {
        SCOPED_TRACE(tostop ? "tostop" : "-tostop");
        std::string shown;
        const auto run = run_fed_in_session({"lzss", "-", "out"}, dir, input, 6, milliseconds(400),
                                            {.background = true, .tostop = tostop}, &shown);
        EXPECT_FALSE(run.stopped);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(shown, "");
        EXPECT_TRUE(read_file(dir / "out") == lzss::pack(input).bytes);
    }
}

// Standard error a terminal whose foreground job is another session's: the
// run is no job of it, and draws nothing over that session's prompt.
TEST(ProgressJobs, NothingOnATerminalThatIsNotTheRunsOwn) {
    TempDir dir;
    const Bytes input = test::prose(200000, 7);
    std::string shown;
    // Started with `setsid ... &` from the terminal's shell: no controlling
    // terminal at all.
    auto run = run_fed_in_session({"lzss", "-", "out"}, dir, input, 6, milliseconds(400),
                                  {.tostop = true, .outside = true}, &shown);
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(input).bytes);
    // Sent to a terminal that is not the run's controlling one, as
    // `2>/dev/pts/N` does.
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    run = test::run_on_terminal(
        {"lzss", "-", "out"}, dir.path(), {.input_fd = feed[0]}, &shown, [&](int) {
            close(feed[0]);
            for (std::size_t at = 0; at < input.size(); at += input.size() / 4) {
                std::this_thread::sleep_for(milliseconds(400));
                const std::size_t n = std::min(input.size() / 4, input.size() - at);
                EXPECT_EQ(write(feed[1], input.data() + at, n), static_cast<ssize_t>(n));
            }
            close(feed[1]);
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(input).bytes);
}

TEST(ProgressJobs, TheLineFollowsTheRunToTheForegroundAndStopsInTheBackground) {
    TempDir dir;
    const Bytes input = test::prose(200000, 8);
    // Brought to the foreground before the line is due: it is drawn, and
    // erased at the end.
    std::string shown;
    auto run =
        run_fed_in_session({"lzss", "-", "out"}, dir, input, 8, milliseconds(300),
                           {.background = true, .move_after_ms = 300, .tostop = true}, &shown);
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), '\r');
    EXPECT_EQ(test::last_line_shown(shown).find_first_not_of(' '), std::string::npos) << shown;
    // Put in the background once the line is up: it is no longer drawn,
    // and the run goes on to its end.
    // Pieces larger than what the packer reads at once, so that it draws
    // in between.
    const Bytes longer = test::prose(1200000, 8);
    run = run_fed_in_session({"lzss", "-", "out"}, dir, longer, 12, milliseconds(300),
                             {.move_after_ms = 1800, .tostop = true}, &shown);
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(shown.find(" read"), std::string::npos) << shown;
    EXPECT_TRUE(read_file(dir / "out") == lzss::pack(longer).bytes);
}

// A line as long as the terminal is wide, or longer, would wrap and scroll
// at every redraw: the longest form that fits is drawn, short of the last
// column, or none.
TEST(ProgressWidth, TheLineFitsTheTerminal) {
    TempDir dir;
    const Bytes input = test::prose(200000, 9);
    struct Case {
        unsigned short columns;
        const char* form;  // what the first line drawn holds after its size
    };
    for (const Case& c :
         {Case{80, " KiB read"}, Case{20, " KiB read"}, Case{12, " KiB"}, Case{5, nullptr}}) {
        SCOPED_TRACE(c.columns);
        std::string shown;
        const auto run = run_fed_in_session({"lzss", "-", "out"}, dir, input, 6, milliseconds(400),
                                            {.columns = c.columns}, &shown);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(shown.find('\n'), std::string::npos);
        if (c.form == nullptr) {
            EXPECT_EQ(shown, "");
            continue;
        }
        const std::vector<std::string> lines = lines_drawn(shown);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_EQ(lines.front().rfind("lzsspack: ", 0) == 0, c.columns == 80) << lines.front();
        const std::size_t unit = lines.front().find(" KiB");
        ASSERT_NE(unit, std::string::npos) << lines.front();
        EXPECT_EQ(lines.front().substr(unit).find_last_not_of(' ') + 1, std::string(c.form).size())
            << lines.front();
        EXPECT_EQ(test::last_line_shown(shown).find_first_not_of(' '), std::string::npos);
    }
}

// At a line one column short of the terminal's width, the "^C" a terminal
// echoes for Ctrl-C would wrap, and the signal would blank the row after
// it: the line leaves room for the echo.
TEST(ProgressWidth, AnInterruptLeavesNothingOfTheLine) {
    TempDir dir;
    // Between 100 and 999 KiB read whenever the line is drawn:
    // "lzsspack: 123.4 KiB read" is 24 columns, one short of 25.
    const Bytes input = test::prose(900000, 11);
    int keyboard = -1;
    std::string shown;
    const auto run = run_fed_in_session({"lzss", "-", "out"}, dir, input, 6, milliseconds(300),
                                        {.columns = 25, .cooked = true, .keyboard = &keyboard},
                                        &shown, [&](int) {
                                            std::this_thread::sleep_for(milliseconds(300));
                                            EXPECT_EQ(write(keyboard, "\x03", 1), 1);
                                        });
    EXPECT_EQ(run.signal, SIGINT);
    ASSERT_NE(shown.find(" KiB read"), std::string::npos) << shown;
    EXPECT_NE(shown.find("^C"), std::string::npos) << "no echo: " << shown;
    Screen screen{25};
    screen.put(shown);
    EXPECT_TRUE(screen.blank()) << shown;
}

// A terminal made narrower than the line: whatever it kept of the line is
// blanked at the end, though the line no longer fits.
TEST(ProgressWidth, ANarrowedTerminalKeepsNothing) {
    TempDir dir;
    const Bytes input = test::prose(900000, 12);
    for (const unsigned short narrow : {2, 10}) {
        SCOPED_TRACE(narrow);
        int keyboard = -1;
        std::string shown;
        const auto run =
            run_fed_in_session({"lzss", "-", "out"}, dir, input, 6, milliseconds(300),
                               {.columns = 80, .keyboard = &keyboard}, &shown, [&](int) {
                                   const winsize size{24, narrow, 0, 0};
                                   EXPECT_EQ(ioctl(keyboard, TIOCSWINSZ, &size), 0);
                               });
        EXPECT_EQ(run.status, 0);
        ASSERT_NE(shown.find("lzsspack: "), std::string::npos) << shown;
        // All that follows the last line drawn was written at the narrow
        // width: blanks and carriage returns alone.
        const std::size_t narrowed = shown.find_last_not_of(" \r") + 1;
        Screen screen{80};
        screen.put(shown.substr(0, narrowed));
        screen.narrow(narrow);
        screen.put(shown.substr(narrowed));
        EXPECT_TRUE(screen.blank()) << shown;
        EXPECT_EQ(screen.rows.size(), 1u) << shown;
    }
}

// A run ended by a signal takes its line off the terminal first, as it
// does before any message: the shell's "Terminated", or its prompt, then
// starts on a clean line.
TEST(ProgressSignals, ASignalTakesTheLineOff) {
    TempDir dir;
    const Bytes input = test::prose(400000, 10);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::string shown;
        const auto run = run_fed_in_session({"lzss", "-", "out"}, dir, input, 8, milliseconds(250),
                                            {}, &shown, [&](int pid) {
                                                // The line is up by now; the run waits for more
                                                // input.
                                                std::this_thread::sleep_for(milliseconds(300));
                                                kill(pid, sig);
                                            });
        EXPECT_EQ(run.signal, sig);
        ASSERT_NE(shown.find(" read"), std::string::npos) << shown;
        EXPECT_EQ(test::last_line_shown(shown).find_first_not_of(' '), std::string::npos) << shown;
        EXPECT_EQ(shown.back(), '\r');
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{}) << "a temporary file";
    }
}

#endif

}  // namespace
