#pragma once

// Streaming for the lzsspack extension: packing and unpacking between paths
// and Python file objects in fixed memory, the GIL released while the codec
// works. Paths are written by the command line's own file layer, with its
// output rules.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace streaming {

// The module's functions _pack_stream and _unpack_stream, ended by an
// empty entry.
extern PyMethodDef methods[];

// The file layer keeps one temporary file per process, which its signal
// handler removes: one path output at a time. Taken with the GIL released;
// false, with RuntimeError set, when this thread holds it already (a file
// object's callback that writes a path itself would wait for ever).
bool lock_paths();
void unlock_paths();

// Set by the module once its exceptions exist.
void set_exceptions(PyObject* bad_header);

}  // namespace streaming
