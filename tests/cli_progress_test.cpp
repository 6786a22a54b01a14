// The progress display, with the real binary on a pseudo-terminal: a run
// that takes longer than about a second shows the bytes read (and the part
// of the input, when its size is known) on standard error, and erases it at
// the end; never when standard error is no terminal or carries the data.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lzss/lzss.hpp"
#include "tool.hpp"

namespace {

using test::Bytes;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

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
    if (terminal != nullptr)
        return test::run_on_terminal(args, dir.path(), options, terminal, meanwhile);
    return test::run_meanwhile(args, dir.path(), options, meanwhile);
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
    auto run = test::run_on_terminal({"lzss", "in", "out.fifo"}, dir.path(),
                                     {.environment = ONE_THREAD}, &shown, drain);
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
    // The terminal is where the data goes: nothing but the data on it.
    std::string shown;
    run = run_slowly_fed({"lzss", "-", "/dev/stderr"}, dir, small, {}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == stream);
    // Standard error a terminal, standard output the data's pipe and
    // messages routed elsewhere: the terminal stays clear of the data.
    write_file(dir / "in", small);
    run = run_slowly_fed({"unlzss", "-", "-"}, dir, stream, {.output_to_pipe = true}, &shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == small);
    EXPECT_NE(shown.find("lzsspack: "), std::string::npos) << "the data is not on the terminal";
#endif
}

}  // namespace
