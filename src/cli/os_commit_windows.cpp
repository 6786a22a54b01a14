// The steps of committing an output that are Windows's own.
#include "os_commit_steps.hpp"
#include "os_windows.hpp"

namespace cli::os::commit_steps {

using windows::handle_of;
using windows::last_error;

// The file keeps the permissions its folder gives it.
void set_permissions(Output&, const Input&) {}

bool flush_to_disk(Output& output) {
    if (FlushFileBuffers(handle_of(output.file)) != 0) return true;
    output.failed(last_error());
    return false;
}

}  // namespace cli::os::commit_steps

namespace cli::os {

// The sync at the end does all the work.
void written(Output&, std::size_t) {}

}  // namespace cli::os
