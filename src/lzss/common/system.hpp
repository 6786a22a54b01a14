#pragma once

// What the packers ask of the operating system: a clock of the calling
// thread's own running time, and how many cores the process may use. The
// system headers stay in system.cpp, out of every file that includes this.
// Defining LZSS_PORTABLE (the build option of that name) leaves only the
// standard library's forms, so that they are built and tested as well.

#include <cstdint>

namespace lzss::platform {

// Whether thread_clock() counts nanoseconds, as a steady clock does (not
// CPU cycles, as on Windows), so that its differences compare with a
// steady clock's.
#if !defined(LZSS_PORTABLE) && !(defined(__unix__) || defined(__APPLE__)) && defined(_WIN32)
constexpr bool THREAD_CLOCK_NANOSECONDS = false;
#else
constexpr bool THREAD_CLOCK_NANOSECONDS = true;
#endif

// A count that grows with the time the calling thread has run: its CPU
// time where the system keeps one (or its CPU cycles), so that time spent
// waiting for a core does not count; else the time of a steady clock. Only
// differences between counts of one kind mean anything.
std::int64_t thread_clock();

// How many cores this process may run on: on Linux the affinity mask
// (taskset, cgroups' cpusets), elsewhere the machine's count; at least 1.
unsigned usable_cores();

}  // namespace lzss::platform
