#pragma once

#include <thread>

#include "options.hpp"

namespace cli {

// A thread count as -T and LZSSPACK_THREADS give it: digits only, 0 for
// every core, counts too large to mean more than every core capped; -1 if
// it is no count, -2 if it is past 32 bits (which -T refuses, as zstd and
// xz do, and the variable takes as every core).
long thread_count(const char* text);

// Settles settings.thread_limit: -T when it was given, else
// LZSSPACK_THREADS, where 0 is every core and an empty value is as if it
// were unset. Returns false, having said why on standard error, when the
// variable is set to anything but a count: the run then ends with status 1
// before any file is opened.
bool settle_thread_limit(Settings& settings);

// Starts `thread` on work(context); false, with `thread` left empty, when
// the system gives no thread (its limit on processes, or no memory for a
// stack), which the rest of the front end, built without exceptions,
// could not be told.
bool start_thread(std::thread& thread, void (*work)(void* context), void* context);

}  // namespace cli
