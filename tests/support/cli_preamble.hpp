#pragma once

// What every test of the real binary starts with: the harness that runs
// it, the packing commands' table, the C++ interface its bytes are compared
// with, and the short names the tests use, which each takes in whole with
// `using namespace cli_test;`.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lzss/lzss.hpp"
#include "packings.hpp"
#include "tool.hpp"

namespace cli_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using lzss::Framing;
using test::Bytes;
using test::hex;
using test::names_in;
using test::Packing;
using test::PACKINGS;
using test::read_file;
using test::run_tool;
using test::RunOptions;
using test::RunResult;
using test::TempDir;
using test::text;
using test::TRY_HELP;
using test::USAGE;
using test::write_file;

}  // namespace cli_test
