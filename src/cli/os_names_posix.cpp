/*
 * Answers what a path names by its metadata alone, one lookup for each question and nothing
 * opened.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "os_names.hpp"

namespace cli::os {

bool is_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
    struct stat st;
    // Looks at the link itself; stat would fail on one that leads nowhere.
    return lstat(path, &st) == 0;
}

FileId identify(const char* path) {
    FileId id;
    struct stat st;
    if (stat(path, &st) != 0) return id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    // Inode numbers repeat across file systems, so the device is needed too.
    id.file = static_cast<std::uint64_t>(st.st_ino);
    id.known = true;
    return id;
}

std::int64_t regular_size(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

const char* null_device() {
    return "/dev/null";
}

}  // namespace cli::os
