#include "threads.hpp"

#include <algorithm>
#include <cstdlib>

#include "messages.hpp"

namespace cli {

namespace {

// 0 while unset: as many threads as there are cores.
unsigned thread_limit = 0;

// Far more than any machine has cores; larger values mean the same.
constexpr unsigned MANY = 1u << 20;

// The value as a positive integer (digits only), or 0 if it is not one.
unsigned positive_integer(const char* text) {
    unsigned value = 0;
    if (*text == '\0') return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = std::min(MANY, value * 10 + static_cast<unsigned>(*c - '0'));
    }
    return value;
}

}  // namespace

bool read_thread_limit() {
    const char* text = std::getenv("LZSSPACK_THREADS");
    thread_limit = 0;
    if (text == nullptr) return true;
    thread_limit = positive_integer(text);
    if (thread_limit != 0) return true;
    warn_bad_thread_limit(text);
    return false;
}

unsigned packing_threads() {
    return thread_limit;
}

}  // namespace cli
