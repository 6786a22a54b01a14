// LZSSPACK_THREADS through the real binary: any positive integer gives the
// same bytes; anything else is refused before a file is touched.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

// Large enough that the tool packs it on several threads where it can.
Bytes large_input() {
    Bytes out = test::prose(400000, 51);
    const Bytes code = test::machine_code(300000, 52);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

TEST(ThreadsSetting, AnyPositiveCountGivesTheSameBytes) {
    const Bytes input = large_input();
    TempDir dir;
    write_file(dir / "in", input);
    for (const char* word : {"lzss", "encode1E", "encodeE"}) {
        const auto single =
            run_tool({word, "in", "out"}, dir.path(), {.environment = {"LZSSPACK_THREADS=1"}});
        ASSERT_EQ(single.status, 0) << word;
        const Bytes expected = read_file(dir / "out");
        for (const char* setting :
             {"LZSSPACK_THREADS", "LZSSPACK_THREADS=2", "LZSSPACK_THREADS=007",
              "LZSSPACK_THREADS=64", "LZSSPACK_THREADS=99999999999999999999"}) {
            const auto run = run_tool({word, "in", "out"}, dir.path(), {.environment = {setting}});
            EXPECT_EQ(run.status, 0) << word << " " << setting;
            EXPECT_EQ(run.out, "") << setting;
            EXPECT_EQ(run.err, single.err) << setting;  // the header overflow warning
            EXPECT_TRUE(read_file(dir / "out") == expected) << word << " " << setting;
        }
    }
    // Unpacking takes no notice of it.
    const auto run =
        run_tool({"unlzss", "out", "back"}, dir.path(), {.environment = {"LZSSPACK_THREADS=3"}});
    EXPECT_EQ(run.status, 0);
}

TEST(ThreadsSetting, ACountPastThirtyTwoBitsIsEveryCoreAsZeroIs) {
#if defined(_WIN32) || !defined(LZSS_SYNC_SHIM)
    GTEST_SKIP() << "needs a library loaded into the tool";
#else
    // Every core, shared out among the files -m packs at once: as many
    // threads started for a count too large for 32 bits as for 0.
    if (test::tool_is_emulated()) GTEST_SKIP() << "the emulator would load the library";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts the tool's threads itself";
#endif
    TempDir dir;
    const Args files{"a", "b", "c", "d"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        write_file(dir / files[i], test::prose(300000, 53 + static_cast<unsigned>(i)));
    }
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    std::size_t started[2] = {};
    for (int huge = 0; huge < 2; ++huge) {
        const std::string log = dir / ("threads" + std::to_string(huge));
        Args args{"-fm", "lzss"};
        args.insert(args.end(), files.begin(), files.end());
        const auto run = run_tool(
            args, dir.path(),
            {.environment = {
                 std::string("LD_PRELOAD=") + LZSS_SYNC_SHIM, "LZSS_THREAD_LOG=" + log,
                 std::string("LZSSPACK_THREADS=") + (huge != 0 ? "99999999999999999999" : "0"),
                 std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                     ":verify_asan_link_order=0"}});
        ASSERT_EQ(run.status, 0) << run.err;
        started[huge] = fs::exists(log) ? read_file(log).size() : 0;
    }
    EXPECT_EQ(started[1], started[0]) << "bytes of \"thread\\n\" lines";
#endif
}

TEST(ThreadsSetting, AnythingElseIsRefusedBeforeAFileIsTouched) {
    TempDir dir;
    write_file(dir / "in", large_input());
    const Bytes kept = test::text("an earlier output");
    // 0 is every core and an empty value is as if unset, as -T0 and most
    // tools' variables have it.
    for (const char* value : {"", "0", "00"}) {
        const auto run = run_tool({"lzss", "in", "out"}, dir.path(),
                                  {.environment = {std::string("LZSSPACK_THREADS=") + value}});
        EXPECT_EQ(run.status, 0) << "\"" << value << "\"";
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(read_file(dir / "out") == lzss::pack(large_input()).bytes);
    }
    for (const char* value : {"-1", "+2", " 2", "2 ", "1.5", "2x", "x", "0x10"}) {
        write_file(dir / "out", kept);
        for (const char* word : {"lzss", "encode1", "unlzss"}) {
            const auto run = run_tool({word, "in", "out"}, dir.path(),
                                      {.environment = {std::string("LZSSPACK_THREADS=") + value}});
            EXPECT_EQ(run.status, 1) << "\"" << value << "\"";
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string("lzsspack: LZSSPACK_THREADS must be a number, the most "
                                           "threads to pack with (0 for every core), not \"") +
                                   value + "\"\n");
            EXPECT_TRUE(read_file(dir / "out") == kept) << "\"" << value << "\"";
        }
    }
    // Refused before the output is replaced, even where it does not exist.
    const auto run =
        run_tool({"lzss", "in", "new"}, dir.path(), {.environment = {"LZSSPACK_THREADS=none"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// Without memory for the threaded packer (nor for threads' stacks), the tool
// packs on one thread, the same bytes, and says nothing of it.
TEST(ThreadsSetting, WithoutMemoryForThreadsOneThreadPacks) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs setrlimit";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized tool maps far more than the cap";
#else
    if (test::tool_is_emulated()) GTEST_SKIP() << "the cap would bind the emulator too";
    TempDir dir;
    const Bytes input = large_input();
    write_file(dir / "in", input);
    for (const char* word : {"lzss", "encodeE"}) {
        const auto single =
            run_tool({word, "in", "single"}, dir.path(), {.environment = {"LZSSPACK_THREADS=1"}});
        ASSERT_EQ(single.status, 0);
        // Far below the threaded packer's 10 MB, far above one thread's needs.
        const auto run = run_tool({word, "in", "out"}, dir.path(), {.data_limit = 4 << 20});
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(read_file(dir / "out") == read_file(dir / "single")) << word;
    }
#endif
}

TEST(ThreadsSetting, ThreadedPackingStreamsThroughPipes) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and pipes as standard streams";
#else
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes input = large_input();
    const Bytes expected = test::pack(input);
    auto run = test::run_feeding_fifo({"lzss", "pipe", "out"}, dir.path(), fifo, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == expected);
    write_file(dir / "in", input);
    EXPECT_TRUE(test::run_reading_fifo({"lzss", "in", "pipe"}, dir.path(), fifo, &run) == expected);
    EXPECT_EQ(run.status, 0);
#endif
}

}  // namespace
