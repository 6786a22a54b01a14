#pragma once

// What deciding where messages may go (os_routing.cpp, the same on every
// system) asks of each system: which node an open stream, or a path, is.

#include <cstdio>

#include "os.hpp"

namespace cli::os {

struct Node {
    // As FileId tells data apart, but with a socket counted too: messages
    // must not join the data through one. `socket` says it is one, which
    // as an input carries nothing back to the tool's own streams.
    FileId data;
    bool socket = false;
    // The node itself, whatever its kind (a terminal, the null device), to
    // tell the standard stream that an output path names; not known where
    // the system tells only disk files apart.
    FileId entry;
};

// The node of an open stream; for stdin, stdout and stderr, the standard
// stream the system holds.
Node node_of(std::FILE* file);

// The node that `path` leads to, following links; nothing known when it
// names nothing.
Node node_at(const char* path);

}  // namespace cli::os
