// Bad inputs and failing disks, with the real binary: the tool must end in a
// correct file or a clear error, and never lose the input.
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

const std::vector<const char*> ALL_COMMANDS = test::packing_words({"unlzss", "unlzssE"});

TEST(Faults, DirectoryAsInputIsRefusedBeforeTheOutput) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "out", text("precious"));
    for (const char* word : ALL_COMMANDS) {
        const auto run = run_tool({word, "folder", "out"}, dir.path());
        EXPECT_EQ(run.out, "Can't open \"folder\"\n" + test::USAGE) << word;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "out"), text("precious")) << word;
    }
}

TEST(Faults, ReadErrorIsReportedAndTheOutputKept) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /proc/self/mem for a read error";
#else
    TempDir dir;
    write_file(dir / "out", text("precious"));
    // Reading this process's memory from offset 0 fails with an I/O error.
    for (const char* word : ALL_COMMANDS) {
        const auto run = run_tool({word, "/proc/self/mem", "out"}, dir.path());
        EXPECT_EQ(run.out, "Can't read \"/proc/self/mem\"\n") << word;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "out"), text("precious")) << word;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
#endif
}

TEST(Faults, UnpackFromAFifo) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs";
#else
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto run = test::run_feeding_fifo({"unlzss", "pipe", "out"}, dir.path(), fifo,
                                            test::hex("01 61 00 60"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "out"), Bytes(10, 'a'));
#endif
}

TEST(Faults, OutputNamingTheInputIsRefused) {
    TempDir dir;
    const Bytes input = text("precious data, precious data");
    write_file(dir / "in", input);
    fs::create_hard_link(dir / "in", dir / "hard");
    for (const char* word : ALL_COMMANDS) {
        for (const char* out : {"in", "./in", "hard"}) {
            const auto run = run_tool({word, "in", out}, dir.path());
            EXPECT_EQ(run.out, std::string("Cant open \"") + out + "\"\n" + test::USAGE);
            EXPECT_EQ(run.err, std::string("lzsspack: \"") + out +
                                   "\" is the input file; the output must be another file\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(read_file(dir / "in"), input) << word << " " << out;
        }
    }
#if !defined(_WIN32)  // POSIX symbolic links
    // So is a link that leads to the input, even the input's own name.
    fs::create_symlink("in", dir / "link");
    for (const auto& [in, out] : {std::pair{"in", "link"}, std::pair{"link", "link"}}) {
        const auto run = run_tool({"lzss", in, out}, dir.path());
        EXPECT_EQ(run.status, 1) << in << " " << out;
        EXPECT_EQ(read_file(dir / "in"), input);
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
    }
#endif
}

TEST(Faults, ReadOnlyDirectoryGivesAFileOrACleanError) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX folder permissions";
#else
    TempDir dir;
    write_file(dir / "in", text("abc"));
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto run = run_tool({"encode1", "in", "locked/out"}, dir.path());
    if (run.status == 0) {
        // Root writes anyway; then the file must be right.
        EXPECT_EQ(read_file(dir / "locked/out"), test::hex("03 00 07 61 62 63"));
    } else {
        EXPECT_EQ(run.out, "Cant open \"locked/out\"\n" + test::USAGE);
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fs::exists(dir / "locked/out"));
    }
#endif
}

TEST(Faults, OverlongPathsAreCleanErrors) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX path limits";
#else
    TempDir dir;
    write_file(dir / "in", text("abc"));
    const std::string long_name(300, 'n');  // past any file name limit
    std::string long_path;                  // past the path limit
    while (long_path.size() < 5000) long_path += "d/";
    for (const std::string& bad : {long_name, long_path + "f"}) {
        auto run = run_tool({"lzss", bad, "out"}, dir.path());
        EXPECT_EQ(run.out, "Can't open \"" + bad + "\"\n" + test::USAGE);
        EXPECT_EQ(run.status, 1);
        run = run_tool({"lzss", "in", bad}, dir.path());
        EXPECT_EQ(run.out, "Cant open \"" + bad + "\"\n" + test::USAGE);
        EXPECT_EQ(run.status, 1);
    }
    // Deep but valid paths work.
    fs::path deep = dir.path();
    for (int i = 0; i < 12; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string target = (deep / "out").string();
    ASSERT_GT(target.size(), 2400u);
    const auto run = run_tool({"lzss", "in", target}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(target), test::hex("07 61 62 63"));
#endif
}

TEST(Faults, PathsUpToTheSystemLimitWork) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX path limits";
#else
    // A relative output path of PATH_MAX - 1 bytes, the longest the system
    // takes, with a short name at the end of a long folder path: the
    // temporary file beside it has a longer name, which must not matter.
    TempDir dir;
    write_file(dir / "in", text("abc"));
    write_file(dir / "bad", test::hex("00 00 07 61 62 63"));
    const std::string name = "out";
    std::vector<std::string> folders;
    std::size_t length = 0;
    while (length + name.size() < PATH_MAX - 1) {
        const std::size_t room = PATH_MAX - 1 - name.size() - length - 1;
        folders.push_back(std::string(std::min<std::size_t>(room, 200), 'd'));
        length += folders.back().size() + 1;
    }
    std::string path;
    for (const std::string& folder : folders) path += folder + "/";
    path += name;
    ASSERT_EQ(path.size(), static_cast<std::size_t>(PATH_MAX - 1));
    // Made and read one folder at a time: the whole path is too long for
    // the test's own absolute paths.
    std::vector<int> fds{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    for (const std::string& folder : folders) {
        ASSERT_EQ(mkdirat(fds.back(), folder.c_str(), 0700), 0);
        fds.push_back(openat(fds.back(), folder.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }
    const auto names = [&] {
        std::vector<std::string> found;
        DIR* folder = fdopendir(openat(fds.back(), ".", O_RDONLY | O_DIRECTORY));
        if (folder == nullptr) return found;
        while (const dirent* entry = readdir(folder)) {
            const std::string found_name = entry->d_name;
            if (found_name != "." && found_name != "..") found.push_back(found_name);
        }
        closedir(folder);
        return found;
    };
    auto run = run_tool({"lzss", "in", path}, dir.path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    Bytes written(16, 0);
    const int out = openat(fds.back(), name.c_str(), O_RDONLY);
    ASSERT_GE(out, 0);
    written.resize(static_cast<std::size_t>(read(out, written.data(), written.size())));
    close(out);
    EXPECT_EQ(written, test::hex("07 61 62 63"));
    // A failure there leaves the file as it was, and nothing beside it.
    run = run_tool({"decode1", "bad", path}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(names(), std::vector<std::string>{name});
    // The deep folders go one at a time too.
    EXPECT_EQ(unlinkat(fds.back(), name.c_str(), 0), 0);
    for (std::size_t i = folders.size(); i > 0; --i) {
        close(fds[i]);
        EXPECT_EQ(unlinkat(fds[i - 1], folders[i - 1].c_str(), AT_REMOVEDIR), 0);
    }
    close(fds[0]);
#endif
}

TEST(Faults, PathsWithBlanksAndNonAsciiBytes) {
    TempDir dir;
    const std::string in = "in put \xc3\xbc.bin";
#if defined(_WIN32)
    // Windows names are UTF-16: in UTF-8 every one can be written.
    const std::string out =
        "out \xe2\x82\xac donn\xc3\xa9"
        "es.lz";
#else
    // POSIX names are bytes, UTF-8 or not.
    const std::string out = "out \xe2\x82\xac \xff.lz";
#endif
    write_file(dir / in, text("abcabcabcabc"));
    auto run = run_tool({"lzss", in, out}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / out), test::hex("07 61 62 63 00 60"));
    const std::string missing = "no such \xc3\x9f file";
    run = run_tool({"lzss", missing, out}, dir.path());
    EXPECT_EQ(run.out, "Can't open \"" + missing + "\"\n" + test::USAGE);
}

// Tens of megabytes through every packing command and back through unlzss.
class LargeRoundTrip : public ::testing::TestWithParam<test::Packing> {};

TEST_P(LargeRoundTrip, RestoresTheInput) {
    static const Bytes input = [] {
        Bytes data;
        const Bytes noise = test::random_bytes(1 << 20, 21);
        const Bytes letters = test::alphabet_bytes(3 << 20, 6, 22);
        for (int i = 0; i < 5; ++i) {
            data.insert(data.end(), letters.begin(), letters.end());
            data.insert(data.end(), noise.begin(), noise.end());
            data.insert(data.end(), 1 << 18, static_cast<std::uint8_t>(i));
        }
        return data;
    }();
    const std::string word = GetParam().word;
    TempDir dir;
    write_file(dir / "in", input);
    ASSERT_EQ(run_tool({word, "in", "packed"}, dir.path()).status, 0);
    Bytes packed = read_file(dir / "packed");
    if (word.rfind("encode", 0) == 0) packed.erase(packed.begin(), packed.begin() + 2);
    write_file(dir / "bare", packed);
    ASSERT_EQ(run_tool({"unlzss", "bare", "out"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir / "out") == input) << word;
}

INSTANTIATE_TEST_SUITE_P(Commands, LargeRoundTrip, ::testing::ValuesIn(test::PACKINGS));

}  // namespace
