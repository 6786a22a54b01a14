// The parts of running the tool that read the same on every system.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tool.hpp"
#include "tool_internal.hpp"

namespace test {

namespace fs = std::filesystem;

// POSIX names are bytes and pass through as they are; Windows names are
// UTF-16, and a narrow string would be read in the ANSI code page.
fs::path utf8_path(const std::string& utf8) {
#if defined(_WIN32)
    // Copying the bytes into char8_t is what makes the path constructor read them as UTF-8.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return fs::path(utf8);
#endif
}

std::string utf8_string(const fs::path& path) {
#if defined(_WIN32)
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

// Filesystem errors go into one ignored code, since an exception leaving a destructor would end
// the process. An error while walking ends the loop, and removal is still tried.
TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second test a link to a folder would change
        // permissions outside this tree. The permission is added before the increment enters the
        // folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const {
    // An absolute `name` replaces the folder instead of being joined to it.
    return utf8_string(path_ / utf8_path(name));
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so it also ends up here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Unlike read_file, gives an empty string when the file cannot be opened.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_file(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(utf8_string(entry.path().filename()));
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes run_command(const std::string& word, const Bytes& input, std::string* err) {
    TempDir dir;
    write_file(dir / "in", input);
    // The names are relative, so they resolve in the fresh folder the tool runs in.
    const auto run = run_tool({word, "in", "out"}, dir.path());
    // EXPECT records a failure and carries on, so a run that left no output file then throws from
    // read_file below.
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.out, "") << word;
    if (err != nullptr) {
        *err = run.err;
    } else {
        EXPECT_EQ(run.err, "") << word;
    }
    return read_file(dir / "out");
}

const std::string TRY_HELP = "Try 'lzsspack --help'\n";

// Adjacent literals join: the commands text is one long line, ending only after "even".
const std::string USAGE =
    "  Usage:\n"
    "    .exe command input.bin output.bin\n"
    "\n"
    "  commands:    encode1 - lzss + original kef header    encode - lzss + lzss hack header    "
    "lzss - lzss    unlzss - unpack lzss  option \"E\" for example encode1E makes output size "
    "even\n"
    "  packed by lzsspack\n"
    "  last update 25.08.10\n";

std::string reason_line(const std::string& path, const std::string& why) {
    // For path `in` and reason `x` this gives `lzsspack: "in": x` and a newline; quotes within the
    // path are not escaped.
    return "lzsspack: \"" + path + "\": " + why + "\n";
}

}  // namespace test
