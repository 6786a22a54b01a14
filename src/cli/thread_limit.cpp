#include "thread_limit.hpp"

#include <algorithm>
#include <cstdlib>

#include "messages.hpp"

namespace cli {

namespace {

// Far more than any machine has cores; larger values mean the same.
constexpr unsigned MANY = 1u << 20;

}  // namespace

long thread_count(const char* text) {
    unsigned long long value = 0;
    if (*text == '\0') return -1;
    bool huge = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + static_cast<unsigned>(*c - '0');
        if (value > 0xFFFFFFFFull) {
            huge = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (huge) return -2;
    return static_cast<long>(std::min<unsigned long long>(MANY, value));
}

bool settle_thread_limit(Settings& settings) {
    settings.thread_limit = 0;
    if (settings.threads >= 0) {
        settings.thread_limit = static_cast<unsigned>(std::min<long>(MANY, settings.threads));
        return true;
    }
    const char* text = std::getenv("LZSSPACK_THREADS");
    if (text == nullptr || *text == '\0') return true;
    const long value = thread_count(text);
    // A count past 32 bits has always meant every core: the variable takes
    // it as 0, shared out among the files as 0 is, where -T refuses one.
    if (value >= 0 || value == -2) {
        settings.thread_limit = value >= 0 ? static_cast<unsigned>(value) : 0;
        return true;
    }
    warn_bad_thread_limit(text);
    return false;
}

}  // namespace cli
