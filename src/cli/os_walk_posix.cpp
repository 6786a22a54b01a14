// The walk through an output's path on POSIX systems, one name at a time
// as the kernel would, but refusing every link that someone else may have
// planted in a folder others may write to, whatever the kernel's settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstring>

#include "os_posix.hpp"

namespace cli::os::posix {

namespace {

#if defined(O_PATH)
// Enough to look up names in a folder; no right to read it is needed.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int FOLDER_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A folder that others may write to and that has the sticky bit, where
// anyone may have put an entry to lead the output elsewhere.
bool is_shared(const struct stat& folder_st) {
    return (folder_st.st_mode & S_ISVTX) != 0 && (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether the links in `folder` are the system's own view of open files
// (/proc/self/fd/N), which only the kernel can follow: their text is no path.
bool has_magic_links(int folder) {
#if defined(__linux__)
    struct statfs fs_st;
    return fstatfs(folder, &fs_st) == 0 && fs_st.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// The root folder, where an absolute path's walk starts. On Linux it is
// taken as the kernel resolves it for this process: an emulator that shows
// a program another root for its own files (qemu-user's -L, for a target's
// libraries) must not send the walk there, when it gives whole paths such
// as /dev/null to the system's own root.
int open_root() {
#if defined(__linux__)
    const int fd = open("/proc/self/root", FOLDER_FLAGS);
    if (fd >= 0) return fd;
#endif
    return open("/", FOLDER_FLAGS);
}

// As many links as Linux follows in one path.
constexpr int MOST_LINKS = 40;

// Opens the folder that the first `length` bytes of `path` name, looked up
// from the folder `at`, one name at a time, as the kernel would; but every
// link on the way that is planted in a shared folder stops the walk (with
// record.planted set), whatever the kernel's settings. -1, with errno saying
// why, when it fails.
int open_walking(int at, const char* path, std::size_t length, WalkRecord& record) {
    int fd = length > 0 && path[0] == '/' ? open_root() : fcntl(at, F_DUPFD_CLOEXEC, 0);
    std::size_t i = 0;
    while (fd >= 0 && i < length) {
        while (i < length && path[i] == '/') ++i;
        std::size_t end = i;
        while (end < length && path[end] != '/') ++end;
        if (end == i) break;
        char name[NAME_MAX + 1];
        if (end - i > NAME_MAX) {
            close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name, path + i, end - i);
        name[end - i] = 0;
        i = end;
        if (std::strcmp(name, ".") == 0) continue;
        struct stat entry;
        int next = -1;
        if (fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // As the kernel says it.
        } else if (!S_ISLNK(entry.st_mode)) {
            next = openat(fd, name, FOLDER_FLAGS | O_NOFOLLOW);
        } else {
            struct stat folder_st;
            if (fstat(fd, &folder_st) != 0) {
                // As the kernel says it.
            } else if (is_planted(folder_st, entry)) {
                record.planted = true;
                errno = EPERM;
            } else if (++record.links > MOST_LINKS) {
                errno = ELOOP;
            } else if (has_magic_links(fd)) {
                next = openat(fd, name, FOLDER_FLAGS);
            } else {
                char* target = static_cast<char*>(std::malloc(PATH_MAX));
                const ssize_t size =
                    target == nullptr ? -1 : readlinkat(fd, name, target, PATH_MAX);
                if (target == nullptr) errno = ENOMEM;
                if (size == 0) {
                    // An empty link leads nowhere.
                    errno = ENOENT;
                } else if (size > 0 && size < PATH_MAX) {
                    next = open_walking(fd, target, static_cast<std::size_t>(size), record);
                } else if (size >= 0) {
                    errno = ENAMETOOLONG;
                }
                std::free(target);
            }
        }
        const int error = errno;
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

}  // namespace

bool is_planted(const struct stat& folder_st, const struct stat& entry) {
    return is_shared(folder_st) && entry.st_uid != geteuid() && entry.st_uid != folder_st.st_uid;
}

int open_folder(const char* path, const char** name, WalkRecord& record) {
    const char* slash = std::strrchr(path, '/');
    *name = slash == nullptr ? path : slash + 1;
    if (**name == 0 || std::strcmp(*name, ".") == 0 || std::strcmp(*name, "..") == 0) {
        // Such a path that names anything names a folder.
        struct stat st;
        if (stat(path, &st) == 0) errno = EISDIR;
        return -1;
    }
    const int here = open(".", FOLDER_FLAGS);
    if (slash == nullptr || here < 0) return here;
    // The root itself, for "/name".
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    const int fd = open_walking(here, path, length, record);
    const int error = errno;
    close(here);
    errno = error;
    return fd;
}

bool follow_link(int& folder, char* name, WalkRecord& record) {
    for (;;) {
        struct stat entry;
        struct stat folder_st;
        if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstat(folder, &folder_st) != 0) {
            return false;
        }
        if (!S_ISLNK(entry.st_mode) || has_magic_links(folder)) return true;
        if (is_planted(folder_st, entry)) {
            record.planted = true;
            errno = EPERM;
            return false;
        }
        if (++record.links > MOST_LINKS) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t size = readlinkat(folder, name, target, sizeof target);
        if (size < 0) return false;
        if (size == 0 || size >= PATH_MAX) {
            errno = size == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        target[size] = 0;
        const char* slash = std::strrchr(target, '/');
        const char* last = slash == nullptr ? target : slash + 1;
        if (slash != nullptr) {
            const std::size_t length =
                slash == target ? 1 : static_cast<std::size_t>(slash - target);
            const int next = open_walking(folder, target, length, record);
            if (next < 0) return false;
            close(folder);
            folder = next;
        }
        if (*last == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
            errno = EISDIR;
            return false;
        }
        std::memmove(name, last, std::strlen(last) + 1);
    }
}

}  // namespace cli::os::posix
