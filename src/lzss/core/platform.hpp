#pragma once

// Everything the codec does differently by CPU or compiler lives here, each
// trick beside a plain form that gives the same results; what it asks of
// the operating system is in common/system.hpp. Defining LZSS_PORTABLE (the
// build option of that name) turns every trick off, so that the plain forms
// are built and tested as well.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(LZSS_PORTABLE) && defined(__GNUC__) && defined(__x86_64__)
#define LZSS_X86_64_ASM 1
#endif
#if !defined(LZSS_PORTABLE) && (defined(__GNUC__) || defined(_MSC_VER))
#define LZSS_BYTESWAP_BUILTIN 1
#endif
#if defined(_MSC_VER)
#include <stdlib.h>  // _byteswap_uint64
#endif
// A function the compiler is asked to inline wherever it is called, whatever
// its size: for a hot function with several callers, each of which loses
// more by the call than it gains in code size.
#if !defined(LZSS_PORTABLE) && defined(__GNUC__)
#define LZSS_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif !defined(LZSS_PORTABLE) && defined(_MSC_VER)
#define LZSS_ALWAYS_INLINE __forceinline
#else
#define LZSS_ALWAYS_INLINE inline
#endif

// A function kept out of its callers: for a rare path whose code, inlined,
// would crowd the hot loop beside it out of registers.
#if !defined(LZSS_PORTABLE) && defined(__GNUC__)
#define LZSS_NOINLINE __attribute__((noinline))
#elif !defined(LZSS_PORTABLE) && defined(_MSC_VER)
#define LZSS_NOINLINE __declspec(noinline)
#else
#define LZSS_NOINLINE
#endif

namespace lzss::platform {

// Bytes p[0..7] as one number whose order is the bytes' unsigned order: a
// big-endian load, whatever the host's byte order or alignment rules.
inline std::uint64_t load_be64(const std::uint8_t* p) {
#if defined(LZSS_BYTESWAP_BUILTIN)
    if constexpr (std::endian::native == std::endian::big ||
                  std::endian::native == std::endian::little) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big) return word;
#if defined(_MSC_VER)
        return _byteswap_uint64(word);
#else
        return __builtin_bswap64(word);
#endif
    }
#endif
    // Compilers turn this into one load and a byte swap where they can.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// How many leading bytes two big-endian loads share; a and b must differ.
inline int common_prefix_bytes(std::uint64_t a, std::uint64_t b) {
    return std::countl_zero(a ^ b) / 8;
}

// `upper` when a > b, else `lower`. A walk's direction is a coin toss that
// a branch would mispredict half the time, and compilers tend to turn a
// plain conditional back into one; a conditional move keeps it off the
// path from one node to the next.
inline std::ptrdiff_t pick_if_greater(std::uint64_t a, std::uint64_t b, std::ptrdiff_t lower,
                                      std::ptrdiff_t upper) {
#if defined(LZSS_X86_64_ASM)
    asm("cmp %[b], %[a]\n\tcmova %[upper], %[lower]"
        : [lower] "+r"(lower)
        : [a] "r"(a), [b] "r"(b), [upper] "r"(upper)
        : "cc");
    return lower;
#else
    return a > b ? upper : lower;
#endif
}

// `yes` when `cond`, else `no`, by conditional move for the same reason:
// which side of its parent a node hangs on, and how many children a deleted
// node has, are as unpredictable as a walk's direction.
template <typename T>
inline T choose(bool cond, T yes, T no) {
#if defined(LZSS_X86_64_ASM)
    const unsigned flag = cond;
    asm("test %[flag], %[flag]\n\tcmovne %[yes], %[no]"
        : [no] "+r"(no)
        : [flag] "r"(flag), [yes] "r"(yes)
        : "cc");
    return no;
#else
    return cond ? yes : no;
#endif
}

// Tells the core that this thread is waiting in a loop for another thread,
// which frees the core's shared resources meanwhile.
inline void spin_pause() {
#if defined(LZSS_X86_64_ASM)
    __builtin_ia32_pause();
#elif !defined(LZSS_PORTABLE) && defined(__GNUC__) && defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace lzss::platform
