#pragma once

// The program's own operator new and delete (allocator.cpp), which count
// what is asked of them and can be told to fail: for the programs that link
// it, every allocation the library makes through the C++ runtime comes
// here.

#include <atomic>
#include <cstddef>

#include "lzss/export.h"  // LZSS_SHARED_LIBRARY

namespace test::allocator {

// -1: allocations succeed. n >= 0: the n-th allocation from now fails, and
// every one after it.
extern std::atomic<long> failing_in;
// Allocations not yet freed, the bytes ever asked for, and the allocations
// ever tried, failed ones included.
extern std::atomic<long> live;
extern std::atomic<std::size_t> asked;
extern std::atomic<long> tried;

// Where this program's allocator cannot stand for the library's: a DLL
// brings its own C++ runtime, and sanitizers their own allocator.
inline bool allocator_reaches_library() {
#if defined(_WIN32) && LZSS_SHARED_LIBRARY
    return false;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

}  // namespace test::allocator
