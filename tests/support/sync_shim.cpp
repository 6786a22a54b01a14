// Loaded into the tool with LD_PRELOAD: notes every sync, writeback started
// and rename the tool makes, in order, one line each ("fsync NAME",
// "writeback NAME", "rename FROM TO", names without their folders), on the file that LZSS_SYNC_LOG
// names, then does what was asked. Each thread started is noted too, as
// "thread", on the file that LZSS_THREAD_LOG names.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <cstdio>

#include <cstdlib>
#include <cstring>

namespace {

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void note(const char* what, const char* first, const char* second = nullptr,
          const char* log_variable = "LZSS_SYNC_LOG") {
    const char* const log = std::getenv(log_variable);
    if (log == nullptr) return;
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "%s%s%s%s%s\n", what, *first != '\0' ? " " : "",
                                base_name(first), second != nullptr ? " " : "",
                                second != nullptr ? base_name(second) : "");
    if (n <= 0) return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const auto length =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    if (write(fd, line, length) < 0) {
        // The test sees a line missing.
    }
    close(fd);
}

void note_fd(const char* what, int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[1024];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    note(what, path);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    note_fd("fsync", fd);
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    note_fd("fdatasync", fd);
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

#if defined(__linux__)
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned flags) {
    note_fd("writeback", fd);
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned)>("sync_file_range");
    return real(fd, offset, count, flags);
}
#endif

int rename(const char* from, const char* to) {
    note("rename", from, to);
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    note("rename", from, to);
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    note("rename", from, to);
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(from_folder, from, to_folder, to, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*work)(void*),
                   void* context) {
    note("thread", "", nullptr, "LZSS_THREAD_LOG");
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    return real(thread, attributes, work, context);
}
}
