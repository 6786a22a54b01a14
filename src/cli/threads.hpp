#pragma once

namespace cli {

// Reads LZSSPACK_THREADS, the most threads packing may use. Returns false,
// having said why on standard error, when it is set to anything but a
// positive integer: the run then ends with status 1 before any file is
// opened.
bool read_thread_limit();

// The threads to ask the packer for: unset, 0 (every core this process may
// use); else the limit, which the packer caps by those cores; 1 is the
// single-thread packer alone. Inputs too small to gain stay on one thread
// either way.
unsigned packing_threads();

}  // namespace cli
