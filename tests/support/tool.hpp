#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace test {

// A private folder under the system's temporary directory, removed with its
// contents when the value goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

struct RunResult {
    int status;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs the built lzsspack with `args` (no shell), standard input from
// /dev/null, in the folder `cwd`. A `file_size_limit` of 0 or more caps the
// size of any file the tool writes (writes past it fail), to stage a full disk
// on a regular file.
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   long file_size_limit = -1);

// Runs `lzsspack word in out` on `input` in a fresh folder and returns the
// output file. The run must succeed with nothing on standard output; what it
// wrote to standard error goes to `err` when given, else must be empty too.
Bytes run_command(const std::string& word, const Bytes& input, std::string* err = nullptr);

// The usage text, exactly as the tool prints it.
extern const std::string USAGE;

}  // namespace test
