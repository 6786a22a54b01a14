/*
 * Measures what this process may use at once, in cores and open files, asking the system anew on
 * each call.
 */
#include <sys/resource.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

#include "os_limits.hpp"

namespace cli::os {

unsigned usable_cores() {
#if defined(__linux__)
    // The affinity mask: taskset and cgroups' cpusets count.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    // The standard lets this be 0 when the count is not known.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

unsigned open_file_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    // Capped before the narrowing cast: 1048576 gives 65535.
    return limit.rlim_cur > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(limit.rlim_cur);
}

}  // namespace cli::os
