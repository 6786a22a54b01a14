#include "files.hpp"

#include <sys/stat.h>

#include "messages.hpp"

namespace cli {

std::FILE* open_input(const char* path) {
    return std::fopen(path, "rb");
}

std::FILE* replace_output(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        std::remove(path);
    }
    return std::fopen(path, "wb");
}

bool close_streams(std::FILE* input, const char* input_path, std::FILE* output,
                   const char* output_path, bool output_complete) {
    const bool read_failed = std::ferror(input) != 0;
    struct stat st;
    const bool regular = fstat(fileno(output), &st) == 0 && S_ISREG(st.st_mode);
    bool write_failed = !output_complete || std::ferror(output) != 0;
    std::fclose(input);
    // A full disk often shows only here, when the last buffer is flushed.
    if (std::fclose(output) != 0) write_failed = true;

    if (read_failed) report_cant_read(input_path);
    if (write_failed) report_cant_write(output_path);
    const bool ok = !read_failed && !write_failed;
    if (!ok && regular) std::remove(output_path);
    return ok;
}

}  // namespace cli
