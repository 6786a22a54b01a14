// How the real binary replaces its output: beside it and then renamed into
// place, so that no failure, interruption or trick of the file system loses
// the input, damages an existing output or leaves a partial file behind.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "as_user.hpp"
#include "tool.hpp"

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::names_in;
using test::read_file;
using test::run_tool;
using test::RunOptions;
using test::TempDir;
using test::text;
using test::write_file;

#if !defined(_WIN32)
unsigned mode_of(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}
#endif

// Each fault is tried as the user running the tests and, when that is root,
// as an unprivileged user too.
class AsUser : public test::AsUserTest {};

INSTANTIATE_TEST_SUITE_P(Users, AsUser, ::testing::Values(false, true), test::user_name);

TEST_P(AsUser, ExistingOutputSurvivesEveryFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs another user, /proc and file size limits";
#else
    const Bytes precious = text("precious");
    write_file(dir / "in", test::random_bytes(20000, 5));
    write_file(dir / "out", precious);
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        RunOptions options;
        const char* message;
    };
    const Case cases[] = {
        {"directory input", {"lzss", "folder", "out"}, {}, "Can't open \"folder\"\n"},
        {"read error", {"unlzss", "/proc/self/mem", "out"}, {}, "Can't read \"/proc/self/mem\"\n"},
        {"full disk", {"encode", "in", "out"}, {.file_size_limit = 1000}, "Can't write \"out\"\n"},
        {"bad header", {"decode1", "in", "out"}, {}, "Bad header in \"in\"\n"},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path(), options(c.options));
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.message) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(read_file(dir / "out"), precious) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "in", "out"}))
            << c.name;
    }
#endif
}

TEST_P(AsUser, OutputInAFolderThatCannotBeWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs another user and POSIX folder permissions";
#else
    // The output's folder is closed to writing, its owner's too, so only root
    // can make a temporary file there: anyone else's own file in it stays as
    // it was. A link in it to the input is refused as the input, by anyone.
    const Bytes input = text("data data data data");
    fs::create_directory(dir / "nb");
    write_file(dir / "nb/data.txt", input);
    test::open_to_all(dir / "nb");
    fs::create_directory(dir / "locked");
    write_file(dir / "locked/out", text("precious"));
    fs::create_symlink("../nb/data.txt", dir / "locked/link");
    if (GetParam()) {
        ASSERT_EQ(chown((dir / "locked/out").c_str(), 65534, 65534), 0);
    }
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);

    for (const char* out : {"locked/link", "locked/out"}) {
        const auto run = run_tool({"lzss", "nb/data.txt", out}, dir.path(), options());
        EXPECT_EQ(read_file(dir / "nb/data.txt"), input) << out;
        if (bound_by_permissions() || std::string(out) == "locked/link") {
            EXPECT_EQ(run.out, std::string("Cant open \"") + out + "\"\n" + test::USAGE);
            EXPECT_EQ(run.status, 1);
        } else {
            // Root may write anywhere: the output is complete.
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(read_file(dir / out), test::pack(input)) << out;
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir / "locked/link"));
    if (bound_by_permissions()) {
        EXPECT_EQ(read_file(dir / "locked/out"), text("precious"));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "nb/data.txt")));
#endif
}

TEST_P(AsUser, StandardOutputThatIsTheInputIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /proc/self/fd links";
#else
    // The input's own file arrives as standard output, by "-" or through a
    // link to this process's descriptor 1: the run is refused, and no message
    // lands in the input either.
    const Bytes input = test::random_bytes(3000, 6);
    fs::create_symlink("/proc/self/fd/1", dir / "l");
    for (const bool append : {true, false}) {
        for (const char* out : {"-", "l"}) {
            write_file(dir / "data", input);
            fs::permissions(dir / "data", fs::perms::all);
            const int fd = test::open_redirection(dir / "data", append);
            // A truncating redirection has emptied the input already; what
            // matters is that nothing is written into it.
            const Bytes before = read_file(dir / "data");
            RunOptions o{.output_fd = fd};
            const auto run = run_tool({"lzss", "data", out}, dir.path(), options(o));
            close(fd);
            EXPECT_EQ(run.status, 1) << out;
            EXPECT_EQ(read_file(dir / "data"), before) << out << (append ? " >>" : " >");
        }
    }
#endif
}

TEST(OutputNames, StandardInputThatIsTheInputIsRefusedAsTheInput) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/stdin";
#else
    // `lzsspack lzss - /dev/stdin < data`: the output names the input's
    // file, and the refusal says so, whichever name the input has.
    TempDir dir;
    const Bytes input = test::random_bytes(3000, 8);
    write_file(dir / "data", input);
    for (const char* in : {"-", "data"}) {
        const int fd = open((dir / "data").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const auto run = run_tool({"lzss", in, "/dev/stdin"}, dir.path(), {.input_fd = fd});
        close(fd);
        EXPECT_EQ(run.status, 1) << in;
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << in << ": " << run.err;
        EXPECT_EQ(read_file(dir / "data"), input) << in;
    }
#endif
}

TEST_P(AsUser, FailureKeepsTheLinkItWroteThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /proc/self/fd links and file size limits";
#else
    // A link to this process's standard output is written through; when the
    // write fails, the link must still be there.
    write_file(dir / "in", test::random_bytes(20000, 7));
    fs::create_symlink("/proc/self/fd/1", dir / "mystdout");
    const auto run =
        run_tool({"lzss", "in", "mystdout"}, dir.path(), options({.file_size_limit = 1000}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Can't write \"mystdout\"\n");
    EXPECT_TRUE(fs::is_symlink(dir / "mystdout"));
#endif
}

TEST_P(AsUser, LinkSwappedInDuringRunsIsNeverFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX symbolic links";
#else
    // Another process keeps putting a link to a victim file at the output
    // path. Whatever the timing, the victim is never written.
    const Bytes secret = text("the owner's secret");
    write_file(dir / "victim", secret);
    fs::permissions(dir / "victim", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "in", test::prose(5000, 8));
    const std::string out = dir / "out.lz";
    const std::string staged = dir / "staged";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            symlink((dir / "victim").c_str(), staged.c_str());
            rename(staged.c_str(), out.c_str());
        }
    });
    int succeeded = 0;
    for (int i = 0; i < 100; ++i) {
        const auto run = run_tool({"lzss", "in", "out.lz"}, dir.path(), options());
        succeeded += run.status == 0;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read_file(dir / "victim"), secret);
    EXPECT_GT(succeeded, 0);
#endif
}

TEST(Output, MessagesNeverLandInTheData) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /proc/self/fd links and closed POSIX descriptors";
#else
    // Both headers overflow here, so the tool has a warning to give.
    const Bytes input = test::random_bytes(70001, 12);
    std::string warning;
    const Bytes framed = test::run_command("encode", input, &warning);
    ASSERT_NE(warning, "");
    TempDir dir;
    write_file(dir / "in", input);
    // With standard output and error closed, the files opened take their
    // numbers; the warning must not go into them.
    auto run = run_tool({"encode", "in", "out"}, dir.path(), {.streams_closed = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == framed);
    // Written through the tool's own standard error, the data is all there
    // is on it; the warning goes to standard output instead.
    fs::create_symlink("/proc/self/fd/2", dir / "e");
    run = run_tool({"encode", "in", "e"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.err.begin(), run.err.end()) == framed);
    EXPECT_EQ(run.out, std::string(warning).replace(warning.find("\"out\""), 5, "\"e\""));
#endif
}

TEST(Output, OnlyACompleteOutputReachesThePath) {
    TempDir dir;
    const Bytes input = test::prose(30000, 11);
    write_file(dir / "in", input);
    write_file(dir / "out", text("precious"));
    fs::create_directory(dir / "folder");
    const std::vector<std::string> names{"folder", "in", "out"};
    // Failures before and after the output is opened leave it as it was.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"lzss", "folder", "out"}, {"decode", "in", "out"}, {"lzss", "in", "folder"}}) {
        EXPECT_EQ(run_tool(args, dir.path()).status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(read_file(dir / "out"), text("precious"));
        EXPECT_EQ(names_in(dir.path()), names);
    }
    // Success replaces it, and leaves nothing else behind.
    EXPECT_EQ(run_tool({"encode1E", "in", "out"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "out"), test::run_command("encode1E", input));
    EXPECT_EQ(names_in(dir.path()), names);
}

TEST(Output, InterruptedRunLeavesNothingBehind) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and POSIX signals";
#else
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        for (const bool existing : {false, true}) {
            TempDir dir;
            const std::string fifo = dir / "pipe";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            if (existing) write_file(dir / "out", text("precious"));
            const auto run = test::run_interrupted({"encode", "pipe", "out"}, dir.path(), fifo,
                                                   test::prose(200000, 9), sig);
            EXPECT_EQ(run.signal, sig);
            const std::vector<std::string> left = names_in(dir.path());
            if (existing) {
                EXPECT_EQ(left, (std::vector<std::string>{"out", "pipe"})) << sig;
                EXPECT_EQ(read_file(dir / "out"), text("precious"));
            } else {
                EXPECT_EQ(left, std::vector<std::string>{"pipe"}) << sig;
            }
        }
    }
#endif
}

TEST(Output, TakesThePermissionsOfTheInput) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX permission bits";
#else
    TempDir dir;
    write_file(dir / "in", text("abcabc"));
    for (const unsigned mode : {0600u, 0640u, 0755u, 0444u}) {
        fs::permissions(dir / "in", static_cast<fs::perms>(mode));
        ASSERT_EQ(run_tool({"lzss", "in", "out"}, dir.path()).status, 0);
        EXPECT_EQ(mode_of(dir / "out"), mode);
        fs::remove(dir / "out");
    }
    // An input that is no regular file has no permissions to give: the
    // output gets what a new file gets.
    const Bytes input = text("abcabc");
    const mode_t old_mask = umask(027);
    const auto run = run_tool({"lzss", "-", "out"}, dir.path(), {.input = &input});
    umask(old_mask);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(mode_of(dir / "out"), 0640u);
    EXPECT_EQ(read_file(dir / "out"), test::pack(input));
#endif
}

TEST(Output, PackingStopsAtTheFirstFailedWrite) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a device made with mknod";
#else
    TempDir dir;
    const std::string full = test::make_device(dir, "full", 1, 7);
    if (full.empty()) GTEST_SKIP() << "needs mknod";
    const Bytes input = test::random_bytes(64 << 20, 10);
    const auto run = run_tool({"lzss", "-", "full"}, dir.path(), {.input = &input});
    EXPECT_EQ(run.out, "Can't write \"full\"\n");
    EXPECT_EQ(run.status, 1);
    // The tool gave up reading soon after the first write failed.
    EXPECT_LT(run.input_taken, input.size() / 4);
#endif
}

}  // namespace
