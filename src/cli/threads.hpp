#pragma once

#include <thread>

namespace cli {

// Starts `thread` on work(context); false, with `thread` left empty, when
// the system gives no thread (its limit on processes, or no memory for a
// stack), which the rest of the front end, built without exceptions,
// could not be told.
bool start_thread(std::thread& thread, void (*work)(void* context), void* context);

}  // namespace cli
