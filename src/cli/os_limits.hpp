#pragma once

// How much of the machine a run on many files may take at once. One
// implementation per system (os_limits_posix.cpp, os_limits_windows.cpp).

namespace cli::os {

// How many cores this process may run on; at least 1.
unsigned usable_cores();

// How many files this process may have open at once (the soft
// RLIMIT_NOFILE), or 0 when there is no such limit or it is not known.
unsigned open_file_limit();

}  // namespace cli::os
