#pragma once

// The steps of committing an output that differ by system: each system's
// files have them, and os_close.cpp puts them in order.

#include "os.hpp"

namespace cli::os::commit_steps {

// Before a complete temporary file is closed: its final permissions, and
// its bytes on the disk; false when they could not be put there, with
// output.reason saying why.
void set_permissions(Output& output, const Input& input);
bool flush_to_disk(Output& output);

// Renames the closed temporary file over `path`; false, with output.reason
// saying why, when it could not.
bool move_into_place(Output& output, const char* path);

// Removes the temporary file if `remove`, and forgets it.
void drop_temporary(Output& output, bool remove);

}  // namespace cli::os::commit_steps
