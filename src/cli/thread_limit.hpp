#pragma once

#include "options.hpp"

namespace cli {

// A thread count as -T and LZSSPACK_THREADS give it: digits only, 0 for
// every core, counts too large to mean more than every core capped; -1 if
// it is no count, -2 if it is past 32 bits (which -T refuses, as zstd and
// xz do, and the variable takes as 0).
long thread_count(const char* text);

// Settles settings.thread_limit: -T when it was given, else
// LZSSPACK_THREADS, where 0 is every core and an empty value is as if it
// were unset. Returns false, having said why on standard error, when the
// variable is set to anything but a count: the run then ends with status 1
// before any file is opened.
bool settle_thread_limit(Settings& settings);

}  // namespace cli
