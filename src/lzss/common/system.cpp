/*
 * Reads a clock of the calling thread's own work and counts the cores it may run on, asking the
 * operating system first and falling back on the standard library.
 */
#include "common/system.hpp"

#include <chrono>
#include <thread>

#if !defined(LZSS_PORTABLE) && defined(__linux__)
#define LZSS_LINUX_AFFINITY 1
#include <sched.h>
#endif
#if !defined(LZSS_PORTABLE) && (defined(__unix__) || defined(__APPLE__))
#include <time.h>
#if defined(CLOCK_THREAD_CPUTIME_ID)
#define LZSS_THREAD_CLOCK 1
#endif
#elif !defined(LZSS_PORTABLE) && defined(_WIN32)
#define LZSS_WINDOWS_THREAD_CYCLES 1
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace lzss::platform {

std::int64_t thread_clock() {
#if defined(LZSS_THREAD_CLOCK)
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
#elif defined(LZSS_WINDOWS_THREAD_CYCLES)
    // Cycles are not a unit of time, so this branch builds only while the constant denies
    // nanoseconds.
    static_assert(!THREAD_CLOCK_NANOSECONDS);
    ULONG64 cycles;
    if (QueryThreadCycleTime(GetCurrentThread(), &cycles)) return static_cast<std::int64_t>(cycles);
#endif
    // Steady time also advances while the thread sleeps or waits.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned usable_cores() {
#if defined(LZSS_LINUX_AFFINITY)
    cpu_set_t set;
    // Pid 0 is the calling thread: pinned to 4 of 16 cores, it gets 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    // The library may return 0 for unknown, so the result is at least 1.
    return n > 0 ? n : 1;
}

}  // namespace lzss::platform
