// Closing what a run opened, the same on every system: the input, and the
// output committed or discarded. The steps that differ by system are in
// os_commit_steps.hpp.
#include "os_commit_steps.hpp"

namespace cli::os {

void close_input(Input& input) {
    if (input.file != nullptr && input.file != stdin) std::fclose(input.file);
    input.file = nullptr;
}

bool commit_output(Output& output, const char* path, const Input& input) {
    if (output.file == nullptr) return false;
    clear_c_library_error();
    bool ok = std::fflush(output.file) == 0 && std::ferror(output.file) == 0;
    if (!ok) output.failed(c_library_error());
    if (ok && output.temporary != nullptr) {
        commit_steps::set_permissions(output, input);
        // The bytes reach the disk before the name does, so that a crash
        // cannot leave an empty file where the old one was. A new file has
        // nothing to lose, and is not made to wait (as gzip does not).
        if (output.replaces_file && !commit_steps::flush_to_disk(output)) ok = false;
    }
    // A full disk often shows only here, when the last buffer is written.
    clear_c_library_error();
    if (std::fclose(output.file) != 0) {
        output.failed(c_library_error());
        ok = false;
    }
    output.file = nullptr;
    if (output.temporary != nullptr) {
        if (ok && !commit_steps::move_into_place(output, path)) ok = false;
        commit_steps::drop_temporary(output, !ok);
    }
    return ok;
}

void discard_output(Output& output) {
    if (output.file != nullptr) std::fclose(output.file);
    output.file = nullptr;
    if (output.temporary != nullptr) commit_steps::drop_temporary(output, true);
}

}  // namespace cli::os
