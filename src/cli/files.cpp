#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "messages.hpp"

namespace cli {

std::FILE* open_input(const char* path) {
    return std::fopen(path, "rb");
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the tool's own standard output or error already writes to `st`.
bool is_own_output(const struct stat& st) {
    struct stat fd_st;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fstat(fd, &fd_st) == 0 && same_file(st, fd_st)) return true;
    }
    return false;
}

// Whether replacing the output starts by removing what is at its path.
bool should_remove(const char* path) {
    struct stat entry;
    if (lstat(path, &entry) != 0) return false;
    if (S_ISREG(entry.st_mode)) return true;
    if (!S_ISLNK(entry.st_mode)) return false;  // a directory, device, FIFO or socket
    struct stat target;
    if (stat(path, &target) != 0) return true;  // a dangling link
    // A link to a device or FIFO, or to the tool's own output as /dev/stdout
    // is, names a stream to write to: removing it would damage the system.
    return (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) && !is_own_output(target);
}

}  // namespace

std::FILE* replace_output(const char* path, std::FILE* input) {
    // Writing over the input would lose it the moment anything failed.
    struct stat out_st;
    struct stat in_st;
    if (lstat(path, &out_st) == 0 && S_ISREG(out_st.st_mode) && fstat(fileno(input), &in_st) == 0 &&
        same_file(out_st, in_st)) {
        warn_output_is_input(path);
        return nullptr;
    }
    if (should_remove(path)) std::remove(path);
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
