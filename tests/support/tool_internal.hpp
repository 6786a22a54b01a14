#pragma once

// What the POSIX and Windows ways of running the tool share and the tests
// themselves do not use.

#include <filesystem>
#include <string>

namespace test {

// The whole of the file at `path`; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace test
