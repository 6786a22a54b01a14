// How the real binary replaces its output: beside it and then renamed into
// place, so that no failure, interruption or trick of the file system loses
// the input, damages an existing output or leaves a partial file behind.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "as_user.hpp"
#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

#if !defined(_WIN32)
unsigned mode_of(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

// The owner and group of the entry at `path` itself.
std::pair<unsigned, unsigned> owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid)};
}

void give(const std::string& path, unsigned owner) {
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

// A user and group that neither the tests nor the tool run as.
constexpr unsigned OTHER_USER = 4242;
#endif

#if defined(__linux__)
// A loop device over a file, with two nodes of its own in a folder, both
// standing for it; detached when this goes.
class LoopDevice {
  public:
    LoopDevice(const TempDir& dir, const std::string& file, const std::string& nodes = "node") {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open((dir / file).c_str(), O_RDWR | O_CLOEXEC);
        for (int attempt = 0; attempt < 10 && fd_ < 0 && control >= 0 && backing >= 0; ++attempt) {
            // Another process may take the free device first.
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            for (const std::string& node : {nodes + "1", nodes + "2"}) {
                fs::remove(dir / node);
                if (mknod((dir / node).c_str(), S_IFBLK | 0600,
                          makedev(7, static_cast<unsigned>(number))) != 0 ||
                    chmod((dir / node).c_str(), 0666) != 0) {
                    break;
                }
            }
            const int fd = open((dir / (nodes + "1")).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) break;
            if (ioctl(fd, LOOP_SET_FD, backing) == 0) {
                fd_ = fd;
            } else {
                close(fd);
            }
        }
        if (backing >= 0) close(backing);
        if (control >= 0) close(control);
    }
    ~LoopDevice() {
        if (fd_ < 0) return;
        ioctl(fd_, LOOP_CLR_FD, 0);
        close(fd_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Sets or clears a file's or folder's immutable attribute (chattr +i), or
// another (FS_APPEND_FL for chattr +a); false where the file system has
// none.
bool set_immutable(const std::string& path, bool on, int flag = FS_IMMUTABLE_FL) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | flag : flags & ~flag;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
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
            // Each refusal says why, a file writable by all in a folder
            // that is not too.
            EXPECT_EQ(run.err, std::string("lzsspack: \"") + out + "\"" +
                                   (std::string(out) == "locked/link"
                                        ? " is the input file; the output must be another file\n"
                                        : ": Permission denied\n"));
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
    EXPECT_EQ(run.err, test::reason_line("mystdout", test::system_text(EFBIG, 0)) +
                           "Can't write \"mystdout\"\n");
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

TEST_P(AsUser, AnotherNodeOfTheInputDeviceIsTheInput) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux loop devices";
#else
    // Two device nodes of one disk are one input, whatever their names, and
    // so are a loop device and the file it stands for, or two loop devices
    // over one file: the output may be none of them.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    const Bytes stored = test::random_bytes(256 * 1024, 41);
    write_file(dir / "disk", stored);
    {
        const LoopDevice loop(dir, "disk");
        if (!loop) GTEST_SKIP() << "no loop device here";
        const LoopDevice other(dir, "disk", "other");
        const std::pair<const char*, const char*> cases[] = {
            {"node1", "node2"}, {"node1", "node1"},  {"disk", "node1"},
            {"node1", "disk"},  {"node1", "other1"},
        };
        for (const auto& [in, out] : cases) {
            if (!other && std::string(out) == "other1") continue;
            const auto run = run_tool({"lzss", in, out}, dir.path(), options());
            EXPECT_EQ(run.status, 1) << in << " " << out;
            EXPECT_EQ(run.out, std::string("Cant open \"") + out + "\"\n" + USAGE);
            EXPECT_EQ(run.err, std::string("lzsspack: \"") + out +
                                   "\" is the input file; the output must be another file\n");
        }
    }
    EXPECT_TRUE(read_file(dir / "disk") == stored);
#endif
}

TEST_P(AsUser, ALoopDeviceOverALoopDeviceIsTheInput) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux loop devices";
#else
    // A loop device over a loop device over a file stands for that file,
    // through every link: none of the three may be the output of another.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    const Bytes stored = test::random_bytes(256 * 1024, 43);
    write_file(dir / "disk", stored);
    {
        const LoopDevice inner(dir, "disk");
        if (!inner) GTEST_SKIP() << "no loop device here";
        const LoopDevice outer(dir, "node1", "outer");
        if (!outer) GTEST_SKIP() << "no second loop device here";
        const std::pair<const char*, const char*> cases[] = {
            {"disk", "outer1"},  {"outer1", "disk"},   {"node1", "outer1"},
            {"outer1", "node1"}, {"outer1", "outer2"},
        };
        for (const auto& [in, out] : cases) {
            const auto run = run_tool({"lzss", in, out}, dir.path(), options());
            EXPECT_EQ(run.status, 1) << in << " " << out;
            EXPECT_EQ(run.out, std::string("Cant open \"") + out + "\"\n" + USAGE);
            EXPECT_EQ(run.err, std::string("lzsspack: \"") + out +
                                   "\" is the input file; the output must be another file\n");
        }
        // Any other output is still written.
        EXPECT_EQ(run_tool({"lzss", "outer1", "copy"}, dir.path(), options()).status, 0);
        EXPECT_TRUE(read_file(dir / "copy") == test::pack(stored));
    }
    EXPECT_TRUE(read_file(dir / "disk") == stored);
#endif
}

TEST_P(AsUser, AFileOnTheInputDiskIsTheInput) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux loop devices and mounts";
#else
    // Reading a disk while writing a file on a file system of it would feed
    // the output back into the input: a file in a folder there, new or
    // replaced, or standard output on one, is refused as the input. The
    // disk is a loop device with a file system, mounted here.
    if (geteuid() != 0 || GetParam()) GTEST_SKIP() << "needs root to mount a disk";
    write_file(dir / "image", Bytes(8 << 20, 0));
    const std::string mkfs = "mkfs.ext4 -q -F " + (dir / "image") + " > /dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "no mkfs.ext4 here";
    const LoopDevice loop(dir, "image");
    if (!loop) GTEST_SKIP() << "no loop device here";
    fs::create_directory(dir / "mnt");
    if (mount((dir / "node1").c_str(), (dir / "mnt").c_str(), "ext4", 0, nullptr) != 0) {
        GTEST_SKIP() << "no mounts here";
    }
    write_file(dir / "mnt/old", text("kept"));
    for (const char* out : {"mnt/new", "mnt/old"}) {
        const auto run = run_tool({"lzss", "node1", out}, dir.path(), options());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_EQ(run.err, std::string("lzsspack: \"") + out +
                               "\" is the input file; the output must be another file\n");
    }
    EXPECT_FALSE(fs::exists(dir / "mnt/new"));
    EXPECT_EQ(read_file(dir / "mnt/old"), text("kept"));
    const int file = open((dir / "mnt/old").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(file, 0);
    test::RunOptions o = options();
    o.output_fd = file;
    EXPECT_EQ(run_tool({"lzss", "node1", "-"}, dir.path(), o).status, 1);
    close(file);
    EXPECT_EQ(read_file(dir / "mnt/old"), text("kept"));
    EXPECT_EQ(umount2((dir / "mnt").c_str(), MNT_DETACH), 0);
#endif
}

TEST_P(AsUser, PlantedEntriesInASharedFolderAreRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX users, links and FIFOs";
#else
    // In a folder anyone may write to (mode 1777, root's), another user puts
    // a link to the tool's own standard error at the output path, as
    // `ln -s /dev/stderr shared/out.lz`, or a FIFO, or a device: the run
    // that would write the secret through it is refused before any work,
    // and the entry stays as it was.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to other users";
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    const Bytes secret = text("the owner's secret, the owner's secret");
    write_file(dir / "secret", secret);
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0600), 0);
    give(dir / "secret", user());
    ASSERT_EQ(symlink("/dev/stderr", (dir / "shared/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "shared/fifo").c_str(), 0666), 0);
    ASSERT_EQ(mknod((dir / "shared/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    for (const std::string name : {"link", "fifo", "null"}) {
        const std::string out = "shared/" + name;
        give(dir / out, OTHER_USER);
        const fs::file_type type = fs::symlink_status(dir / out).type();
        const auto run = run_tool({"lzss", "secret", out}, dir.path(), options({.time_limit = 60}));
        EXPECT_EQ(run.status, 1) << name << ": signal " << run.signal;
        const std::string reason = "lzsspack: \"" + out +
                                   "\" belongs to another user, in a folder others can write "
                                   "to; it is not written through\n";
        // The link names standard error, which therefore carries no message:
        // the reason goes with the others.
        const bool names_stderr = name == "link";
        EXPECT_EQ(run.out, (names_stderr ? reason : "") + "Cant open \"" + out + "\"\n" + USAGE);
        EXPECT_EQ(run.err, names_stderr ? "" : reason);
        EXPECT_EQ(fs::symlink_status(dir / out).type(), type) << name;
        EXPECT_EQ(owner_of(dir / out).first, OTHER_USER);
    }
    // This user's own link is used, and so is the folder owner's: the data
    // goes through it to standard error.
    for (const unsigned owner : {user(), 0u}) {
        ASSERT_EQ(symlink("/dev/stderr", (dir / "shared/mine").c_str()), 0);
        give(dir / "shared/mine", owner);
        const auto run = run_tool({"lzss", "secret", "shared/mine"}, dir.path(), options());
        EXPECT_EQ(run.status, 0) << owner;
        EXPECT_TRUE(Bytes(run.err.begin(), run.err.end()) == test::pack(secret)) << owner;
        fs::remove(dir / "shared/mine");
    }
#endif
}

TEST_P(AsUser, PlantedLinksOnTheWayAreRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX users, links and FIFOs";
#else
    // In a shared folder (mode 1777, root's) another user's link is followed
    // nowhere on the output's path: not as a folder on the way (shared/e ->
    // root's own folder, shared/d -> /dev), nor where this user's own link
    // leads, and another user's FIFO is not written through this user's own
    // link to it. This user's links, the folder owner's, and links outside
    // shared folders are followed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to other users";
    const Bytes secret = text("the owner's secret, the owner's secret");
    write_file(dir / "secret", secret);
    give(dir / "secret", user());
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_directory(dir / "kept");
    write_file(dir / "kept/job.log", text("the log"));
    fs::create_directory(dir / "mine");
    give(dir / "mine", user());
    fs::create_directory(dir / "plain");
    ASSERT_EQ(mkfifo((dir / "shared/fifo").c_str(), 0666), 0);
    give(dir / "shared/fifo", OTHER_USER);
    struct Link {
        const char* at;
        std::string to;
        unsigned owner;
    };
    const Link links[] = {
        {"shared/e", dir / "kept", OTHER_USER},
        {"shared/d", "/dev", OTHER_USER},
        {"shared/theirs", "../mine", OTHER_USER},
        {"shared/to_theirs", "d/null", user()},
        {"shared/to_fifo", "fifo", user()},
        {"shared/own", "../mine", user()},
        {"shared/root", "../mine", 0},
        {"plain/theirs", "../mine", OTHER_USER},
    };
    for (const Link& link : links) {
        ASSERT_EQ(symlink(link.to.c_str(), (dir / link.at).c_str()), 0) << link.at;
        give(dir / link.at, link.owner);
    }
    const char* on_the_way =
        "leads through another user's link in a folder others can write to; it is not followed";
    const char* planted =
        "belongs to another user, in a folder others can write to; it is not written through";
    struct Case {
        const char* out;
        const char* reason;  // null: written, into mine/
    };
    const Case cases[] = {
        {"shared/e/job.log", on_the_way},
        {"shared/d/null", on_the_way},
        {"shared/./e/../e/job.log", on_the_way},
        {"shared/to_theirs", on_the_way},
        {"shared/to_fifo", planted},
        {"shared/own/a", nullptr},
        {"shared/root/b", nullptr},
        {"plain/theirs/c", nullptr},
    };
    for (const Case& c : cases) {
        // A FIFO written through would hang with no reader.
        const auto run =
            run_tool({"lzss", "secret", c.out}, dir.path(), options({.time_limit = 20}));
        if (c.reason == nullptr) {
            EXPECT_EQ(run.status, 0) << c.out << ": " << run.err;
            EXPECT_EQ(read_file(dir / "mine" / fs::path(c.out).filename()), test::pack(secret));
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.out;
        EXPECT_EQ(run.out, std::string("Cant open \"") + c.out + "\"\n" + USAGE);
        EXPECT_EQ(run.err, std::string("lzsspack: \"") + c.out + "\" " + c.reason + "\n");
    }
    EXPECT_EQ(read_file(dir / "kept/job.log"), text("the log"));
    EXPECT_EQ(names_in(dir / "kept"), std::vector<std::string>{"job.log"});
    EXPECT_EQ(names_in(dir / "mine"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(fs::symlink_status(dir / "shared/fifo").type(), fs::file_type::fifo);
#endif
}

TEST_P(AsUser, NoNewOutputInAnAppendOnlyFolder) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux file attributes";
#else
    // A folder that takes new names but lets none be renamed over (chattr
    // +a), or takes none (+i): the temporary file could never become the
    // output, so the run is refused before it reads its input, and leaves
    // nothing there.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set attributes";
    const Bytes input = test::random_bytes(4 << 20, 44);
    for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        fs::create_directory(dir / "fixed");
        ASSERT_EQ(chmod((dir / "fixed").c_str(), 0777), 0);
        if (!set_immutable(dir / "fixed", true, flag)) GTEST_SKIP() << "no file attributes here";
        RunOptions o = options();
        o.input = &input;
        const auto run = run_tool({"lzss", "-", "fixed/new"}, dir.path(), o);
        EXPECT_EQ(run.status, 1) << flag;
        EXPECT_EQ(run.out, std::string("Cant open \"fixed/new\"\n") + USAGE);
        EXPECT_EQ(run.err,
                  "lzsspack: \"fixed/new\" is in an append-only or immutable folder; no "
                  "new file can be put there\n");
        EXPECT_LT(run.input_taken, input.size() / 4);
        EXPECT_TRUE(names_in(dir / "fixed").empty()) << flag;
        EXPECT_TRUE(set_immutable(dir / "fixed", false, flag));
        fs::remove_all(dir / "fixed");
    }
#endif
}

TEST_P(AsUser, OutputsTheRenameCannotReplaceAreRefusedBeforeAnyWork) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux file attributes and mount namespaces";
#else
    // An immutable file, another user's file in a sticky folder (which only
    // root may replace) and a file with another bound over it: the final
    // rename would fail, so the run is refused before it reads its input.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set files up";
    const Bytes input = test::random_bytes(4 << 20, 42);
    const Bytes old = text("what was there");
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    write_file(dir / "sticky/theirs", old);
    give(dir / "sticky/theirs", OTHER_USER);
    write_file(dir / "fixed", old);
    write_file(dir / "mounted", old);
    write_file(dir / "source", text("bound over it"));
    struct Case {
        const char* out;
        RunOptions options;
        const char* reason;  // null: the run may replace it
    };
    const char* immutable = "cannot be replaced: it, or its folder, is immutable or append-only";
    const Case cases[] = {
        {"fixed", {}, immutable},
        // Root could replace it, but the folder is open to all: it may have
        // been put there to take the output over.
        {"sticky/theirs",
         {},
         GetParam() ? "belongs to another user, in a sticky folder; it cannot be replaced"
                    : "belongs to another user, in a folder others can write to; it is not "
                      "replaced"},
        {"mounted",
         {.bind_mounts = {{dir / "source", dir / "mounted"}}},
         "is a mount point; it cannot be replaced"},
    };
    const bool immutable_set = set_immutable(dir / "fixed", true);
    for (const Case& c : cases) {
        if (std::string(c.out) == "fixed" && !immutable_set) continue;
        RunOptions o = options(c.options);
        o.input = &input;
        const auto run = run_tool({"lzss", "-", c.out}, dir.path(), o);
        if (run.status == 126) continue;  // no mount namespace here
        if (c.reason == nullptr) {
            EXPECT_EQ(run.status, 0) << c.out;
            EXPECT_TRUE(read_file(dir / c.out) == test::pack(input)) << c.out;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.out;
        EXPECT_EQ(run.out, std::string("Cant open \"") + c.out + "\"\n" + USAGE);
        EXPECT_EQ(run.err, std::string("lzsspack: \"") + c.out + "\" " + c.reason + "\n");
        EXPECT_LT(run.input_taken, input.size() / 4) << c.out;
        EXPECT_EQ(read_file(dir / c.out), old) << c.out;
    }
    if (immutable_set) {
        EXPECT_TRUE(set_immutable(dir / "fixed", false));
    }
    EXPECT_EQ(names_in(dir / "sticky"), std::vector<std::string>{"theirs"});
#endif
}

TEST(Output, HeaderCommandsOntoTheNullDevice) {
    // `lzsspack encode1 x /dev/null` packs and keeps nothing, as `lzss`
    // does; `decode1 x.lz /dev/null` checks a framed file.
#if defined(_WIN32)
    const char* null = "NUL";
#else
    const char* null = "/dev/null";
#endif
    TempDir dir;
    const Bytes input = test::prose(5000, 43);
    write_file(dir / "in", input);
    write_file(dir / "in1.lz", lzss::pack(input, lzss::Framing::input_size, true).bytes);
    write_file(dir / "in2.lz", lzss::pack(input, lzss::Framing::packed_length).bytes);
    write_file(dir / "bad.lz", test::hex("00 00 07 61 62 63"));
    struct Case {
        const char* word;
        const char* in;
        int status;
    };
    const Case cases[] = {
        {"encode1", "in", 0},    {"encode1E", "in", 0},    {"encode", "in", 0},
        {"encodeE", "in", 0},    {"lzss", "in", 0},        {"decode1", "in1.lz", 0},
        {"decode", "in2.lz", 0}, {"decode1", "bad.lz", 1},
    };
    for (const Case& c : cases) {
        const auto run = run_tool({c.word, c.in, null}, dir.path());
        EXPECT_EQ(run.status, c.status) << c.word << " " << c.in << ": " << run.out;
        EXPECT_EQ(run.out, c.status == 0 ? "" : "Bad header in \"bad.lz\"\n");
    }
}

TEST_P(AsUser, AReplacedFileKeepsItsOwner) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX owners";
#else
    // Root's output keeps the owner and group of the file it replaces,
    // whoever owns the input: a user's packed file unpacked over root's
    // configuration must not hand it to that user. It takes the input's
    // permission bits, or for a pipe the replaced file's (a private file
    // stays private), but not the right the input gives others to write it,
    // as the file is no longer the input owner's. Anyone else's output stays
    // their own. A new file is the running user's, with a new file's bits
    // when the input is a pipe.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    const Bytes input = text("abcabcabc");
    write_file(dir / "in", input);
    ASSERT_EQ(chown((dir / "in").c_str(), OTHER_USER, OTHER_USER + 1), 0);
    ASSERT_EQ(chmod((dir / "in").c_str(), 0664), 0);
    const unsigned previous = OTHER_USER + 10;
    const std::pair<unsigned, unsigned> kept =
        GetParam() ? std::pair{65534u, 65534u} : std::pair{previous, previous + 1};
    struct Case {
        const char* in;
        unsigned old_mode;
        unsigned mode;
    };
    for (const Case& c : {Case{"in", 0600, 0644}, Case{"-", 0600, 0600}, Case{"-", 0640, 0640}}) {
        write_file(dir / "out", text("old"));
        ASSERT_EQ(chown((dir / "out").c_str(), previous, previous + 1), 0);
        ASSERT_EQ(chmod((dir / "out").c_str(), c.old_mode), 0);
        const mode_t old_mask = umask(022);
        const auto run = run_tool({"lzss", c.in, "out"}, dir.path(), options({.input = &input}));
        umask(old_mask);
        ASSERT_EQ(run.status, 0) << c.in << ": " << run.err;
        EXPECT_EQ(owner_of(dir / "out"), kept) << c.in;
        EXPECT_EQ(mode_of(dir / "out"), c.mode) << c.in << " over " << std::oct << c.old_mode;
        EXPECT_EQ(read_file(dir / "out"), test::pack(input));
    }

    ASSERT_EQ(run_tool({"lzss", "in", "new"}, dir.path(), options()).status, 0);
    EXPECT_EQ(owner_of(dir / "new").first, user());
    EXPECT_EQ(mode_of(dir / "new"), 0644u);
    // The input's own file keeps what its owner gave: the bits whole.
    ASSERT_EQ(chmod((dir / "in").c_str(), 0666), 0);
    ASSERT_EQ(chown((dir / "in").c_str(), user(), user()), 0);
    ASSERT_EQ(run_tool({"lzss", "in", "own"}, dir.path(), options()).status, 0);
    EXPECT_EQ(mode_of(dir / "own"), 0666u);
#endif
}

TEST_P(AsUser, AFileIsSyncedBeforeItIsReplaced) {
#if defined(_WIN32) || !defined(LZSS_SYNC_SHIM)
    GTEST_SKIP() << "needs a library loaded into the tool";
#else
    // A file replaced by a rename whose new contents were never synced can
    // be empty after a crash, and the old contents lost: the temporary file
    // is synced before it replaces a file. A new file loses nothing, and
    // spares the wait.
    if (test::tool_is_emulated()) GTEST_SKIP() << "the emulator would load the library";
    TempDir logs;
    test::open_to_all(logs.path());
    const Bytes input = test::prose(50000, 46);
    write_file(dir / "in", input);
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    for (const bool replacing : {false, true}) {
        const std::string log = logs / (replacing ? "replacing" : "new");
        if (replacing) write_file(dir / "out", text("precious"));
        const auto run = run_tool(
            {"lzss", "in", "out"}, dir.path(),
            options({.environment = {
                         std::string("LD_PRELOAD=") + LZSS_SYNC_SHIM, "LZSS_SYNC_LOG=" + log,
                         // The library comes before the sanitizer's runtime.
                         std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                             ":verify_asan_link_order=0"}}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(read_file(dir / "out") == test::pack(input));
        // The temporary file's syncs, and the rename that puts it in place.
        std::vector<std::string> steps;
        std::string temporary;
        const Bytes written = read_file(log);
        std::istringstream lines(std::string(written.begin(), written.end()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("rename .lzsspack-", 0) == 0) {
                temporary = line.substr(7, line.find(' ', 7) - 7);
                steps.push_back("rename");
            } else if (line.find(" .lzsspack-") != std::string::npos) {
                steps.push_back(line.substr(0, line.find(' ')));
            }
        }
        ASSERT_NE(temporary, "") << "no rename seen";
        if (replacing) {
            EXPECT_EQ(steps, (std::vector<std::string>{"fsync", "rename"}));
        } else {
            EXPECT_EQ(steps, std::vector<std::string>{"rename"});
        }
    }
#endif
}

TEST_P(AsUser, AFileThatReplacesAnotherGoesToTheDiskAsItIsWritten) {
#if defined(_WIN32) || !defined(LZSS_SYNC_SHIM) || !defined(__linux__)
    GTEST_SKIP() << "needs a library loaded into the tool, on Linux";
#else
    // The sync before the rename would wait for a whole large output at
    // once: its writing to the disk is started as it is written, a megabyte
    // at a time, and the sync still comes last. A new file is not synced,
    // and is left to the system.
    if (test::tool_is_emulated()) GTEST_SKIP() << "the emulator would load the library";
    TempDir logs;
    test::open_to_all(logs.path());
    const Bytes input = test::prose(3 << 20, 47);
    write_file(dir / "in", test::pack(input));
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    for (const bool replacing : {false, true}) {
        const std::string log = logs / (replacing ? "replacing" : "new");
        if (replacing) write_file(dir / "out", text("precious"));
        const auto run = run_tool(
            {"unlzss", "in", "out"}, dir.path(),
            options({.environment = {
                         std::string("LD_PRELOAD=") + LZSS_SYNC_SHIM, "LZSS_SYNC_LOG=" + log,
                         std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                             ":verify_asan_link_order=0"}}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(read_file(dir / "out") == input);
        std::vector<std::string> steps;
        const Bytes written = read_file(log);
        std::istringstream lines(std::string(written.begin(), written.end()));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" .lzsspack-") != std::string::npos) {
                steps.push_back(line.substr(0, line.find(' ')));
            }
        }
        if (replacing) {
            // Three megabytes: two or three writebacks, then the sync, then
            // the rename.
            ASSERT_GE(steps.size(), 4u);
            EXPECT_LE(steps.size(), 5u);
            EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
                      (std::vector<std::string>{"fsync", "rename"}));
            for (auto step = steps.begin(); step != steps.end() - 2; ++step) {
                EXPECT_EQ(*step, "writeback");
            }
        } else {
            EXPECT_EQ(steps, std::vector<std::string>{"rename"});
        }
    }
#endif
}

TEST_P(AsUser, TheTemporaryFileIsPrivate) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and POSIX permission bits";
#else
    // While a run waits for more input, its temporary file is its user's
    // alone whatever the umask: the data being packed is nobody else's to
    // read before the file has the input's permissions.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir / "pipe").c_str(), 0666), 0);
    const Bytes input = test::prose(200000, 45);
    std::string temporary;
    const mode_t old_mask = umask(0);
    const auto run = test::run_meanwhile({"lzss", "pipe", "out"}, dir.path(), options(), [&](int) {
        const int fd = open((dir / "pipe").c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::size_t half = input.size() / 2;
        EXPECT_EQ(write(fd, input.data(), half), static_cast<ssize_t>(half));
        EXPECT_TRUE(test::await_temporary(dir.path()));
        for (const std::string& name : names_in(dir.path())) {
            if (name.rfind(".lzsspack-", 0) == 0) temporary = dir / name;
        }
        if (!temporary.empty()) {
            EXPECT_EQ(mode_of(temporary), 0600u) << "mode " << std::oct << mode_of(temporary);
            EXPECT_EQ(owner_of(temporary).first, user());
            // Root's file, which another user cannot open.
            if (geteuid() == 0 && !GetParam()) {
                const pid_t pid = fork();
                if (pid == 0) {
                    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
                    _exit(open(temporary.c_str(), O_RDONLY) >= 0 ? 1 : 0);
                }
                int status = -1;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "another user opened it, or the test could not try";
            }
        }
        const std::size_t rest = input.size() - half;
        EXPECT_EQ(write(fd, input.data() + half, rest), static_cast<ssize_t>(rest));
        close(fd);
    });
    umask(old_mask);
    EXPECT_FALSE(temporary.empty());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / "out") == test::pack(input));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "pipe"}));
#endif
}

TEST_P(AsUser, AFolderRenamedMidRunGetsTheOutputOrNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and renaming a folder with an open file in it";
#else
    // The output's folder is renamed while the run waits for more input:
    // the output lands in it under its new name, and a failure leaves
    // nothing there.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir / "pipe").c_str(), 0666), 0);
    const Bytes input = test::prose(300000, 44);
    Bytes bad = lzss::pack(input, lzss::Framing::input_size).bytes;
    bad[0] ^= 1;
    struct Case {
        const char* word;
        const Bytes* data;
        int status;
    };
    for (const Case& c : {Case{"lzss", &input, 0}, Case{"decode1", &bad, 1}}) {
        fs::create_directory(dir / "a");
        test::open_to_all(dir / "a");
        int fd = -1;
        const auto run =
            test::run_meanwhile({c.word, "pipe", "a/out"}, dir.path(), options(), [&](int) {
                fd = open((dir / "pipe").c_str(), O_WRONLY);
                if (fd < 0) return;
                EXPECT_EQ(write(fd, c.data->data(), c.data->size()),
                          static_cast<ssize_t>(c.data->size()));
                EXPECT_TRUE(test::await_temporary(dir / "a"));
                fs::rename(dir / "a", dir / "b");
                close(fd);
            });
        EXPECT_EQ(run.status, c.status) << c.word << ": " << run.out;
        if (c.status == 0) {
            EXPECT_EQ(names_in(dir / "b"), std::vector<std::string>{"out"});
            EXPECT_TRUE(read_file(dir / "b/out") == test::pack(input));
        } else {
            EXPECT_EQ(run.out, "Bad header in \"pipe\"\n");
            EXPECT_EQ(names_in(dir / "b"), std::vector<std::string>{});
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "pipe"}));
        fs::remove_all(dir / "b");
    }
#endif
}

}  // namespace
