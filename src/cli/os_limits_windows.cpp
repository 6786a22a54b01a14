#include <windows.h>

#include "os_limits.hpp"

namespace cli::os {

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (; process != 0; process &= process - 1) ++n;
    }
    return n > 0 ? n : 1;
}

// Handles have no such small limit there.
unsigned open_file_limit() {
    return 0;
}

}  // namespace cli::os
