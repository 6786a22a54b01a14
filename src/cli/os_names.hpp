#pragma once

// What a run on many files asks of the system before it opens any: what
// its paths name. One implementation per system (os_names_posix.cpp,
// os_names_windows.cpp); paths are UTF-8.

#include "os.hpp"

namespace cli::os {

// Whether the path names a folder, or a link to one.
bool is_folder(const char* path);

// Whether anything is at the path: a file, a folder, a link (one that leads
// nowhere too).
bool exists(const char* path);

// Which file the path names, following links; not known when it names
// nothing (or the system will not tell).
FileId identify(const char* path);

// The size of the regular file the path names, following links, or -1.
std::int64_t regular_size(const char* path);

// The file that keeps nothing: "/dev/null", or "NUL".
const char* null_device();

}  // namespace cli::os
