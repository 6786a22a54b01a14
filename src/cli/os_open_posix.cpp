// Opening the input and the output on POSIX systems, as the rules in os.hpp
// say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os_posix.hpp"

namespace cli::os {

namespace posix {

unsigned new_file_mode() {
    // The mask is read by setting it: one thread at a time.
    static std::mutex reading;
    const std::lock_guard<std::mutex> lock(reading);
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace posix

using namespace posix;

namespace {

constexpr char CHANGED[] = "was replaced while it was being opened";

// Where the bytes of an open descriptor start for a header written last,
// or -1 when it cannot be positioned or appends whatever the position.
std::int64_t start_of(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return -1;
    return static_cast<std::int64_t>(lseek(fd, 0, SEEK_CUR));
}

OpenFailure use_descriptor(int fd, const Input& input, Output& output) {
    struct stat st;
    if (fstat(fd, &st) != 0) return cannot(output, last_error());
    if (id_of(st).same_as(input.id)) return OpenFailure::is_input;
    if (S_ISREG(st.st_mode) && lives_on_input(st, input)) return OpenFailure::is_input;
    if (S_ISBLK(st.st_mode)) {
        // Two loop devices over one file, or one over the input file.
        const FileId backing = backing_of(fd);
        if (is_input_file(backing, input) || id_of(st).same_as(input.backing)) {
            return OpenFailure::is_input;
        }
    }
    output.start = start_of(fd);
    output.discards = is_null_device(st);
    output.file = fdopen(fd, "wb");
    return output.file != nullptr ? OpenFailure::none : cannot(output, last_error());
}

// One of the tool's own standard streams: its descriptor is written through
// a copy, so the stream itself stays open for messages.
OpenFailure use_standard_stream(int fd, const Input& input, Output& output) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return cannot(output, last_error());
    const OpenFailure failure = use_descriptor(copy, input, output);
    if (output.file == nullptr) close(copy);
    output.standard_stream = fd;
    return failure;
}

// A device or FIFO, written where it is: no truncation, no removal.
OpenFailure open_in_place(int folder, const char* name, const Input& input, Output& output) {
    const int fd = openat(folder, name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannot(output, last_error());
    struct stat st;
    // Something else may have been put at the path since it was examined.
    const bool examined = fstat(fd, &st) == 0;
    if (!examined || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const Reason why = examined ? Reason::own(CHANGED) : last_error();
        close(fd);
        return cannot(output, why);
    }
    const OpenFailure failure = use_descriptor(fd, input, output);
    if (output.file == nullptr) close(fd);
    // Through another name, this may be where messages would go.
    output.standard_stream = standard_stream_of(st, {STDOUT_FILENO, STDERR_FILENO});
    return failure;
}

// A new file at `name` in `folder`, which takes new names and lets them be
// renamed over.
OpenFailure open_new(int folder, Output& output) {
    if (is_fixed_folder(folder)) return OpenFailure::fixed_folder;
    return open_temporary(output);
}

// A device or FIFO that the link `name` in `folder` leads to, written in
// place where it is, unless it, or a link on the way to it, was planted in
// a shared folder.
OpenFailure open_through_link(int folder, const char* name, const Input& input, Output& output) {
    int at = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return cannot(output, last_error());
    char* last = static_cast<char*>(std::malloc(PATH_MAX));
    if (last == nullptr) {
        close(at);
        return cannot(output, Reason::system(ENOMEM));
    }
    std::strcpy(last, name);
    WalkRecord record;
    OpenFailure failure = OpenFailure::none;
    struct stat folder_st;
    struct stat entry;
    if (!follow_link(at, last, record)) {
        failure = record.planted ? OpenFailure::planted_link : cannot(output, last_error());
    } else if (fstat(at, &folder_st) != 0 || fstatat(at, last, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = cannot(output, last_error());
    } else if (!S_ISLNK(entry.st_mode) && is_planted(folder_st, entry)) {
        failure = OpenFailure::planted;
    } else {
        failure = open_in_place(at, last, input, output);
    }
    std::free(last);
    close(at);
    return failure;
}

// The entry `name` replaced by a new file, unless the final rename could
// not put one there.
OpenFailure replace_entry(int folder, const struct stat& folder_st, const char* name,
                          const struct stat& entry, Output& output) {
    const OpenFailure failure = why_not_replaceable(folder, folder_st, name, entry);
    return failure != OpenFailure::none ? failure : open_temporary(output);
}

// The output at `name` in the open `folder`, as the rules in os.hpp say.
OpenFailure open_in_folder(int folder, const char* name, const Input& input, Output& output) {
    struct stat folder_st;
    if (fstat(folder, &folder_st) != 0) return cannot(output, last_error());
    // A file made in a folder there would be written into the disk being
    // read.
    const bool on_input = lives_on_input(folder_st, input);
    struct stat entry;
    if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return cannot(output, last_error());
        return on_input ? OpenFailure::is_input : open_new(folder, output);
    }
    if (S_ISDIR(entry.st_mode)) return cannot(output, Reason::system(EISDIR));
    // In a folder others may write to, someone may have put a link, FIFO or
    // device at the path to lead the output elsewhere; only this user's own,
    // or the folder owner's, are used.
    if (!S_ISREG(entry.st_mode) && is_planted(folder_st, entry)) return OpenFailure::planted;
    if (S_ISREG(entry.st_mode)) {
        if (on_input || is_input_file(id_of(entry), input)) return OpenFailure::is_input;
        const OpenFailure failure = why_not_replaceable(folder, folder_st, name, entry);
        if (failure != OpenFailure::none) return failure;
        output.replaces_file = true;
        output.owner = entry.st_uid;
        output.group = entry.st_gid;
        output.mode = static_cast<unsigned>(entry.st_mode) & 0777u;
        return open_temporary(output);
    }
    struct stat target;
    if (fstatat(folder, name, &target, 0) != 0) {
        // A dangling link is replaced like a file.
        if (!S_ISLNK(entry.st_mode)) return cannot(output, last_error());
        if (on_input) return OpenFailure::is_input;
        return replace_entry(folder, folder_st, name, entry, output);
    }
    if (S_ISDIR(target.st_mode)) return cannot(output, Reason::system(EISDIR));
    if (names_closed_stream(entry, target)) return cannot(output, Reason::own(NAMES_CLOSED_STREAM));
    if (S_ISREG(target.st_mode)) {
        if (is_input_file(id_of(target), input)) return OpenFailure::is_input;
        // A name for one of the tool's own standard streams (as /dev/stdout
        // is) must never be replaced: it is written through, or refused when
        // it is the standard input.
        const int stream = standard_stream_of(target, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
        if (stream == STDIN_FILENO) return cannot(output, Reason::own("names the standard input"));
        if (stream >= 0) return use_standard_stream(stream, input, output);
        // The link itself is replaced; what it points to is left alone.
        if (on_input) return OpenFailure::is_input;
        return replace_entry(folder, folder_st, name, entry, output);
    }
    if (S_ISLNK(entry.st_mode)) return open_through_link(folder, name, input, output);
    return open_in_place(folder, name, input, output);
}

}  // namespace

bool open_input(const char* path, Input& input) {
    const bool standard = std::strcmp(path, "-") == 0;
    if (standard && closed_at_start[STDIN_FILENO]) {
        input.reason = Reason::own("standard input is closed");
        return false;
    }
    input.file = standard ? stdin : std::fopen(path, "rb");
    if (input.file == nullptr) {
        input.reason = last_error();
        return false;
    }
    struct stat st;
    struct stat entry;
    if (fstat(fileno(input.file), &st) != 0) {
        input.reason = last_error();
    } else if (S_ISDIR(st.st_mode)) {
        input.reason = Reason::system(EISDIR);
    } else if (!standard && lstat(path, &entry) == 0 && names_closed_stream(entry, st)) {
        input.reason = Reason::own(NAMES_CLOSED_STREAM);
    }
    if (input.reason.known()) {
        close_input(input);
        return false;
    }
    input.id = id_of(st);
    if (S_ISBLK(st.st_mode)) input.backing = backing_of(fileno(input.file));
    const bool regular = S_ISREG(st.st_mode);
    input.regular = regular;
    input.owner = st.st_uid;
    input.mode = regular ? static_cast<unsigned>(st.st_mode) & 0777u : new_file_mode();
    if (regular) {
        // Standard input redirected from a file may start past its beginning.
        const off_t at = lseek(fileno(input.file), 0, SEEK_CUR);
        input.size = static_cast<std::int64_t>(st.st_size) - (at > 0 ? at : 0);
        if (input.size < 0) input.size = 0;
    }
    return true;
}

bool is_input_pipe(const char* input_path, const char* output_path) {
    struct stat in;
    struct stat out;
    if (std::strcmp(input_path, "-") == 0 || stat(input_path, &in) != 0 || !S_ISFIFO(in.st_mode)) {
        return false;
    }
    const int found =
        std::strcmp(output_path, "-") == 0 ? fstat(STDOUT_FILENO, &out) : stat(output_path, &out);
    return found == 0 && same_entry(in, out);
}

OpenFailure open_output(const char* path, const Input& input, Output& output) {
    if (path[0] == 0) return cannot(output, Reason::system(ENOENT));
    if (std::strcmp(path, "-") == 0) {
        if (closed_at_start[STDOUT_FILENO]) {
            return cannot(output, Reason::own("standard output is closed"));
        }
        return use_standard_stream(STDOUT_FILENO, input, output);
    }
    WalkRecord record;
    output.folder = open_folder(path, &output.name, record);
    if (record.planted) return OpenFailure::planted_link;
    if (output.folder < 0) return cannot(output, last_error());
    const OpenFailure failure = open_in_folder(output.folder, output.name, input, output);
    // Only a temporary file keeps the folder open, to be renamed in it.
    if (output.temporary == nullptr && output.folder >= 0) {
        close(output.folder);
        output.folder = -1;
    }
    return failure;
}

}  // namespace cli::os
