#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

#include "os_names.hpp"

namespace cli::os {

bool is_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

FileId identify(const char* path) {
    FileId id;
    struct stat st;
    if (stat(path, &st) != 0) return id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    id.known = true;
    return id;
}

std::int64_t regular_size(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

unsigned usable_cores() {
#if defined(__linux__)
    // The affinity mask: taskset and cgroups' cpusets count.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

unsigned open_file_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(limit.rlim_cur);
}

const char* null_device() {
    return "/dev/null";
}

}  // namespace cli::os
