// Files past 2 GiB, whose sizes do not fit 32 bits: a build without 64-bit
// file offsets cannot stat them, and would then not know an output for the
// input it is.
#include <cstdint>

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

TEST(LargeFiles, OutputNamingALargeInputIsRefused) {
    test::TempDir dir;
    const std::string big = dir / "big";
    // Sparse where the file system allows: no data is written.
    test::write_file(big, test::text("abc"));
    const std::uintmax_t size = (std::uintmax_t{1} << 31) + 4096;
    fs::resize_file(big, size);
    for (const char* word : {"lzss", "encode1", "unlzss"}) {
        const auto run = test::run_tool({word, "big", "big"}, dir.path());
        EXPECT_EQ(run.out, "Cant open \"big\"\n" + test::USAGE) << word;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(fs::file_size(big), size) << word;
    }
}

}  // namespace
