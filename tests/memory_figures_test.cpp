// The memory figures, measured: the Memory section of docs/performance.md is
// the one place that states them, and each row of its table is checked here
// against what the library allocates (through this program's operator new)
// or against the tool's peak resident set.
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(PEAK_RSS_PATH)
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#endif

#include "allocator.hpp"
#include "bytes.hpp"
#include "lzss/lzss.h"

namespace {

using test::Bytes;
using test::allocator::allocator_reaches_library;
using test::allocator::asked;

// A figure as the document writes it: "N UNIT", or "N UNIT and M UNIT per
// thread", in KiB or MiB.
struct Figure {
    double bytes = 0;
    double per_thread = 0;
};

double parse_amount(std::istringstream& in, const std::string& row) {
    double n = 0;
    std::string unit;
    in >> n >> unit;
    const double scale = unit == "KiB" ? 1024.0 : unit == "MiB" ? 1024.0 * 1024.0 : 0;
    EXPECT_GT(scale, 0) << "row \"" << row << "\": unit \"" << unit << "\"";
    return n * scale;
}

Figure parse_figure(const std::string& cell) {
    std::istringstream in(cell);
    Figure f;
    f.bytes = parse_amount(in, cell);
    std::string word;
    if (in >> word) {
        EXPECT_EQ(word, "and") << cell;
        f.per_thread = parse_amount(in, cell);
        in >> word;
        EXPECT_EQ(word, "per") << cell;
        in >> word;
        EXPECT_EQ(word, "thread") << cell;
    }
    return f;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// The table under "## Memory": its first column to its second.
std::map<std::string, Figure> stated() {
    std::ifstream doc(LZSS_PERFORMANCE_DOC);
    EXPECT_TRUE(doc) << LZSS_PERFORMANCE_DOC;
    std::map<std::string, Figure> rows;
    std::string line;
    bool in_section = false;
    while (std::getline(doc, line)) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Memory";
        if (!in_section || line.rfind("| ", 0) != 0 || line.rfind("| ---", 0) == 0) continue;
        const auto bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        const std::string name = trim(line.substr(2, bar - 2));
        const std::string cell = trim(line.substr(bar + 3, line.rfind(" |") - bar - 3));
        if (name == "Part") continue;
        rows[name] = parse_figure(cell);
    }
    return rows;
}

std::size_t created(unsigned threads, int best) {
    lzss_options options = LZSS_OPTIONS_INIT;
    options.threads = threads;
    options.best = best;
    lzss_packer* packer = nullptr;
    const std::size_t before = asked.load();
    EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
    const std::size_t taken = asked.load() - before;
    lzss_packer_free(packer);
    return taken;
}

void expect_near(double measured, double figure, double tolerance, const std::string& what) {
    EXPECT_LE(std::fabs(measured - figure), tolerance * figure)
        << what << ": measured " << measured << " bytes, the document says " << figure;
}

// Every row is measured below, and nothing is measured that is not stated.
TEST(MemoryFigures, EveryRowIsMeasured) {
    std::vector<std::string> names;
    for (const auto& [name, figure] : stated()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"an unpacker", "best", "the codec's state",
                                               "the threaded packer", "the tool by default",
                                               "the tool on one thread", "the tool with --best"}));
}

// What the library allocates is the same on every machine but for the
// width of a pointer here and there.
constexpr double ALLOCATED = 0.01;

TEST(MemoryFigures, WhatTheLibraryAllocatesIsWhatTheDocumentSays) {
    if (!allocator_reaches_library()) GTEST_SKIP() << "the library has its own allocator here";
    std::map<std::string, Figure> rows = stated();
    const auto row = [&](const std::string& name) {
        const auto found = rows.find(name);
        EXPECT_NE(found, rows.end()) << "no row \"" << name << "\" under ## Memory";
        return found == rows.end() ? Figure{} : found->second;
    };

    const Figure codec = row("the codec's state");
    Bytes in = test::text_and_code(1000, 1);
    Bytes out(lzss_pack_bound(in.size()));
    std::size_t size = 0;
    std::size_t before = asked.load();
    ASSERT_EQ(lzss_pack(in.data(), in.size(), out.data(), out.size(), &size, LZSS_BARE, 0),
              LZSS_OK);
    expect_near(static_cast<double>(asked.load() - before), codec.bytes, ALLOCATED, "lzss_pack");
    expect_near(static_cast<double>(created(1, 0)), codec.bytes, ALLOCATED, "a packer, 1 thread");

    // The threaded packer's memory, held in place of the codec's state, is
    // the same for any count above one; a process that may run on one core
    // packs on the calling thread alone.
    const std::size_t one = created(1, 0);
    const std::size_t two = created(2, 0);
    const bool threads = two > one;
    const Figure threaded = row("the threaded packer");
    if (threads) {
        expect_near(static_cast<double>(two), threaded.bytes, ALLOCATED, "2 threads");
        expect_near(static_cast<double>(created(64, 0)), threaded.bytes, ALLOCATED, "64 threads");
    }

    const Figure best = row("best");
    const std::size_t best_one = created(1, 1);
    expect_near(static_cast<double>(best_one), best.bytes + best.per_thread, ALLOCATED,
                "best on 1 thread");
    if (threads) {
        EXPECT_EQ(static_cast<double>(created(2, 1) - best_one), best.per_thread);
    }

    const Figure unpacker = row("an unpacker");
    lzss_unpacker* u = nullptr;
    before = asked.load();
    ASSERT_EQ(lzss_unpacker_create(&u, nullptr), LZSS_OK);
    expect_near(static_cast<double>(asked.load() - before), unpacker.bytes, ALLOCATED,
                "lzss_unpacker_create");
    lzss_unpacker_free(u);
    out.resize(size);
    before = asked.load();
    ASSERT_EQ(lzss_unpack(out.data(), out.size(), in.data(), in.size(), &size, LZSS_BARE), LZSS_OK);
    expect_near(static_cast<double>(asked.load() - before), unpacker.bytes, ALLOCATED,
                "lzss_unpack");
}

// The tool's peak resident set, as GNU time measures it, on an input long
// enough for every thread: the library's memory, the tool's buffers and what
// the C library and the kernel add, which vary more.
TEST(MemoryFigures, TheToolsPeakIsWhatTheDocumentSays) {
#if !defined(PEAK_RSS_PATH)
    GTEST_SKIP() << "measured on Linux, natively";
#else
    if (!allocator_reaches_library()) GTEST_SKIP() << "a sanitizer's memory is its own";
    if (LZSS_SHARED_LIBRARY) GTEST_SKIP() << "the shared library's mapping is counted too";
    std::map<std::string, Figure> rows = stated();
    char folder[] = "/tmp/lzss-memory-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string input = std::string(folder) + "/in";
    const std::string output = std::string(folder) + "/out";
    {
        const Bytes data = test::text_and_code(3u << 20, 5);
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    struct Case {
        const char* row;
        const char* option;
    };
    for (const Case c : {Case{"the tool on one thread", "-T1"}, Case{"the tool by default", "-T0"},
                         Case{"the tool with --best", "--best"}}) {
        const auto found = rows.find(c.row);
        ASSERT_NE(found, rows.end()) << "no row \"" << c.row << "\" under ## Memory";
        // On one core the default is one thread.
        if (std::string(c.option) == "-T0" && created(2, 0) == created(1, 0)) continue;
        const std::string command = std::string(PEAK_RSS_PATH) + " " + LZSSPACK_PATH + " " +
                                    c.option + " lzss " + input + " " + output;
        FILE* run = popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr);
        long kib = -1;
        const int got = std::fscanf(run, "%ld", &kib);
        ASSERT_EQ(pclose(run), 0) << command;
        ASSERT_EQ(got, 1) << command;
        // In KiB on Linux.
        expect_near(static_cast<double>(kib) * 1024.0, found->second.bytes, 0.25, c.row);
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder);
#endif
}

}  // namespace
