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
// on a regular file. `env` entries change the tool's environment: NAME=VALUE
// sets a variable, a bare NAME removes it.
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   long file_size_limit = -1, const std::vector<std::string>& env = {});

// Runs the tool while another thread reads the FIFO at `fifo` to its end;
// returns what the tool wrote there.
Bytes run_reading_fifo(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& fifo, RunResult* run);

// Runs the tool while another thread writes `data` into the FIFO at `fifo`.
RunResult run_feeding_fifo(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& fifo, const Bytes& data);

// Runs `lzsspack word in out` on `input` in a fresh folder and returns the
// output file. The run must succeed with nothing on standard output; what it
// wrote to standard error goes to `err` when given, else must be empty too.
Bytes run_command(const std::string& word, const Bytes& input, std::string* err = nullptr);

// The usage text, exactly as the tool prints it.
extern const std::string USAGE;

}  // namespace test
