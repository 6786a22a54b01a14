// lzsspack._lzsspack, the extension inside the lzsspack package: the codec
// for Python, over its C interface. pack and unpack take any bytes-like
// object and return bytes, exactly those of the command line, and release
// the GIL while they code. main is the command line itself, the tool's own
// front end compiled in. The streaming calls are in streaming.cpp, the
// framing names every call takes in framings.hpp.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framings.hpp"
#include "lzss/lzss.h"
#include "os.hpp"
#include "run.hpp"
#include "streaming.hpp"

namespace {

// lzsspack.BadHeader, a ValueError.
PyObject* bad_header = nullptr;
// lzsspack.HeaderOverflowWarning, a UserWarning.
PyObject* header_overflow = nullptr;

// Releases a buffer however the function that took it returns.
class HeldBuffer {
  public:
    HeldBuffer() { std::memset(&view_, 0, sizeof view_); }
    ~HeldBuffer() {
        if (view_.obj != nullptr) PyBuffer_Release(&view_);
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    Py_buffer* get() { return &view_; }
    const void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_;
};

// Argument parsing failed. A buffer that is not contiguous is no
// bytes-like object, so it gets the TypeError any other type gets.
PyObject* argument_error() {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "a bytes-like object is required, not a non-contiguous buffer");
    }
    return nullptr;
}

// Sets the exception for a failed call and returns null.
PyObject* raise(int status) {
    switch (status) {
        case LZSS_BAD_HEADER:
            PyErr_SetString(bad_header, "the header does not match the packed stream");
            return nullptr;
        case LZSS_OUT_OF_MEMORY:
            return PyErr_NoMemory();
        case LZSS_OUTPUT_TOO_SMALL:
            // Sized from the data just before: only a change to the data
            // since then (another thread writing a bytearray) gets here.
            PyErr_SetString(PyExc_ValueError, "the data changed while it was being unpacked");
            return nullptr;
        default:
            // The module sizes every output itself: anything else is its own fault.
            PyErr_Format(PyExc_SystemError, "lzss: %s", lzss_status_string(status));
            return nullptr;
    }
}

// A bytes object of `size` bytes to fill, or null with MemoryError set.
PyObject* new_bytes(std::size_t size) {
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
}

// Packs without the GIL, on a packer made for the options.
int pack_released(const HeldBuffer& input, const lzss_options& options, char* output,
                  std::size_t capacity, std::size_t* size) {
    int status;
    Py_BEGIN_ALLOW_THREADS;
    lzss_packer* packer = nullptr;
    status = lzss_packer_create(&packer, &options);
    if (status == LZSS_OK) {
        status = lzss_pack_with(packer, input.data(), input.size(), output, capacity, size);
    }
    lzss_packer_free(packer);
    Py_END_ALLOW_THREADS;
    return status;
}

// Says that a header holds only the low 16 bits of its value, as the
// command line warns, or raises it for on_wrap="error"; -1 when an
// exception is set.
int report_overflow(framings::OnWrap on_wrap, lzss_framing framing, std::size_t input_size,
                    const char* packed, std::size_t size) {
    if (on_wrap == framings::OnWrap::ignore) return 0;
    std::uint64_t value = input_size;
    const char* what = "input size";
    if (framing == LZSS_PACKED_LENGTH) {
        // The stream, and a pad byte if any, follow the header: its value is
        // the size, or one less with the pad, and its low 16 bits tell which.
        const unsigned header =
            static_cast<unsigned char>(packed[0]) << 8 | static_cast<unsigned char>(packed[1]);
        value = (size & 0xFFFF) == header ? size : size - 1;
        what = "packed length";
    }
    const auto full = static_cast<unsigned long long>(value);
    const auto held = static_cast<unsigned long long>(value & 0xFFFF);
    if (on_wrap == framings::OnWrap::error) {
        PyErr_Format(header_overflow, "%s %llu does not fit the 2-byte header, which holds %llu",
                     what, full, held);
        return -1;
    }
    return PyErr_WarnFormat(header_overflow, 1,
                            "%s %llu does not fit the 2-byte header, which holds %llu", what, full,
                            held);
}

PyObject* pack(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "framing", "even", "threads",
                                     "best", "on_wrap", nullptr};
    HeldBuffer input;
    const char* framing_name = "bare";
    int even = 0;
    Py_ssize_t threads = 1;
    int best = 0;
    const char* on_wrap_name = "warn";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|spnp$s:pack", const_cast<char**>(keywords),
                                     input.get(), &framing_name, &even, &threads, &best,
                                     &on_wrap_name)) {
        return argument_error();
    }
    lzss_options options = LZSS_OPTIONS_INIT;
    bool word_even = false;
    framings::OnWrap on_wrap;
    if (!framings::parse(framing_name, true, &options.framing, &word_even) ||
        !framings::parse_on_wrap(on_wrap_name, &on_wrap)) {
        return nullptr;
    }
    if (threads < 0) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 (every core) or a positive count");
        return nullptr;
    }
    options.even = even != 0 || word_even;
    options.best = best;
    // The library caps the count by the cores and 64 anyway.
    options.threads = threads > UINT_MAX ? UINT_MAX : static_cast<unsigned>(threads);

    const std::size_t bound = lzss_pack_bound(input.size());
    PyObject* out = new_bytes(bound);
    if (out == nullptr) return nullptr;
    std::size_t size = 0;
    const int status = pack_released(input, options, PyBytes_AS_STRING(out), bound, &size);
    if (status < 0) {
        Py_DECREF(out);
        return raise(status);
    }
    if (status == LZSS_HEADER_WRAPPED &&
        report_overflow(on_wrap, options.framing, input.size(), PyBytes_AS_STRING(out), size) < 0) {
        Py_DECREF(out);
        return nullptr;
    }
    if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(size)) != 0) return nullptr;
    return out;
}

PyObject* unpack(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "framing", "even", nullptr};
    HeldBuffer packed;
    const char* framing_name = "bare";
    int even_asked = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|s$p:unpack", const_cast<char**>(keywords),
                                     packed.get(), &framing_name, &even_asked)) {
        return argument_error();
    }
    lzss_framing framing;
    bool even = false;
    if (!framings::parse(framing_name, false, &framing, &even)) return nullptr;
    even = even || even_asked != 0;

    std::size_t size = 0;
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = lzss_unpacked_size(packed.data(), packed.size(), framing, &size);
    Py_END_ALLOW_THREADS;
    if (status != LZSS_OK) return raise(status);

    // Room for unlzssE's 0x00 after an odd count.
    if (even && size == SIZE_MAX) return PyErr_NoMemory();
    PyObject* out = new_bytes(size + (even ? 1 : 0));
    if (out == nullptr) return nullptr;
    std::size_t written = 0;
    Py_BEGIN_ALLOW_THREADS;
    status =
        lzss_unpack(packed.data(), packed.size(), PyBytes_AS_STRING(out), size, &written, framing);
    Py_END_ALLOW_THREADS;
    if (status != LZSS_OK) {
        Py_DECREF(out);
        return raise(status);
    }
    if (even && written % 2 != 0) PyBytes_AS_STRING(out)[written++] = '\0';
    // Exactly the bytes written: fewer than sized when the data changed in
    // between (a bytearray another thread writes to).
    if (written != size + (even ? 1 : 0) &&
        _PyBytes_Resize(&out, static_cast<Py_ssize_t>(written)) != 0) {
        return nullptr;
    }
    return out;
}

PyObject* in_place_margin(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "framing", nullptr};
    HeldBuffer packed;
    const char* framing_name = "bare";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|s:in_place_margin",
                                     const_cast<char**>(keywords), packed.get(), &framing_name)) {
        return argument_error();
    }
    lzss_framing framing;
    // Any word names the file's framing here: the packing word that made it
    // or the unpacking word that reads it.
    bool even = false;
    if (!framings::parse(framing_name, true, &framing, &even)) {
        PyErr_Clear();
        if (!framings::parse(framing_name, false, &framing, &even)) return nullptr;
    }
    std::size_t margin = 0;
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = lzss_in_place_margin(packed.data(), packed.size(), framing, &margin);
    Py_END_ALLOW_THREADS;
    if (status != LZSS_OK) return raise(status);
    return PyLong_FromSize_t(margin);
}

// The arguments as the command line takes them: bytes, as the system gave
// them (os.fsencode's), UTF-8 on Windows.
class Arguments {
  public:
    ~Arguments() {
        for (PyObject* held : held_) Py_DECREF(held);
    }

    // False, with an exception set, for what is no sequence of paths.
    bool take(PyObject* argv) {
        PyObject* items = PySequence_Fast(argv, "argv must be a sequence of str or bytes");
        if (items == nullptr) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
        bool ok = n < INT_MAX;
        if (!ok) PyErr_SetString(PyExc_ValueError, "too many arguments");
        try {
            for (Py_ssize_t i = 0; ok && i < n; ++i) {
                PyObject* encoded = nullptr;
                // Refuses an embedded NUL, which no argument can hold.
                ok = PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(items, i), &encoded) != 0;
                if (!ok) break;
                held_.push_back(encoded);
                pointers_.push_back(PyBytes_AS_STRING(encoded));
            }
            pointers_.push_back(nullptr);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            ok = false;
        }
        Py_DECREF(items);
        return ok;
    }

    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** pointers() { return pointers_.data(); }

  private:
    std::vector<PyObject*> held_;
    std::vector<char*> pointers_;
};

PyObject* command_line(PyObject*, PyObject* argv) {
    Arguments arguments;
    if (!arguments.take(argv)) return nullptr;
    // One run at a time: the file layer keeps one temporary file, which a
    // signal removes. A second run waits for the first.
    if (!streaming::lock_paths()) return nullptr;
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = cli::run(arguments.count(), arguments.pointers());
    // Python goes on after the run: the signals' actions are its own again.
    cli::os::stop_watching_signals();
    Py_END_ALLOW_THREADS;
    streaming::unlock_paths();
    return PyLong_FromLong(status);
}

// As the tool ends: at once, with the run's status, the signals still
// watched. A signal once the output is in place then ends the process with
// status 0 too, where Python's shutdown would have left it the signal's
// status with the new file in place.
PyObject* command_line_then_exit(PyObject*, PyObject* argv) {
    Arguments arguments;
    if (!arguments.take(argv)) return nullptr;
    if (!streaming::lock_paths()) return nullptr;
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = cli::run(arguments.count(), arguments.pointers());
    std::fflush(nullptr);
    std::_Exit(status);
    Py_END_ALLOW_THREADS;
    return PyLong_FromLong(status);
}

// The first lines, up to "--", are the signatures inspect.signature reads.
PyDoc_STRVAR(pack_doc,
             "pack($module, /, data, framing='bare', even=False, threads=1, best=False, *, "
             "on_wrap='warn')\n--\n\n"
             "Packs a bytes-like object into exactly the bytes of the lzsspack command:\n"
             "framing 'bare' (or 'lzss') is lzss, 'input_size' ('encode1') encode1,\n"
             "'packed_length' ('encode') encode; even=True, or the word lzssE, encode1E\n"
             "or encodeE, adds the pad byte. threads is 0 (every core) or the most\n"
             "threads to use (1, the default, as in C); the output is the same for every\n"
             "value. A header whose value needs more than 16 bits holds the low 16, as\n"
             "the command writes it, and on_wrap says what the call does about it:\n"
             "'warn' warns HeaderOverflowWarning, 'error' raises it instead of returning,\n"
             "'ignore' says nothing.\n\n"
             "best=True packs the shortest stream whose pairs reach back at most 4,078\n"
             "bytes (never the 4,079 to 4,096 the format also allows) instead, in the same\n"
             "framing: unpack gives the same data back, it is never longer than the\n"
             "standard stream, and its bytes depend on the data alone, but they are not\n"
             "the command's bytes.");

PyDoc_STRVAR(unpack_doc,
             "unpack($module, /, data, framing='bare', *, even=False)\n--\n\n"
             "Unpacks what pack gave with the same framing, as lzsspack unlzss, decode1 or\n"
             "decode do, and returns exactly the bytes unpacked; even=True (or the word\n"
             "unlzssE) adds a 0x00 byte after an odd count, as unlzssE does. A framed\n"
             "file whose header does not match its stream raises BadHeader (a\n"
             "ValueError).");

PyDoc_STRVAR(in_place_margin_doc,
             "in_place_margin($module, /, data, framing='bare')\n--\n\n"
             "The bytes beyond the unpacked length that a buffer needs to unpack a packed\n"
             "file in place: what follows the header at the buffer's end, unpacked into\n"
             "its start. A framed file that unpack refuses raises BadHeader.");

PyDoc_STRVAR(main_doc,
             "main($module, argv, /)\n--\n\n"
             "Runs the lzsspack command line on argv (the program's name, then its\n"
             "arguments: str or bytes), with the tool's own bytes, messages, files and\n"
             "exit status, which it returns. It reads and writes the process's standard\n"
             "streams, and takes over the signals that end the process while it runs,\n"
             "as the tool does (SIGINT too, once set to its default action). One run at a\n"
             "time in a process: a call from another thread, or a path output of\n"
             "pack_file, unpack_file, waits for the run to end.");

PyDoc_STRVAR(main_then_exit_doc,
             "main_then_exit($module, argv, /)\n--\n\n"
             "Runs the command line as main does, then ends the process at once with\n"
             "its exit status, as the tool ends, without Python's shutdown: python -m\n"
             "lzsspack.");

PyMethodDef methods[] = {
    {"pack", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pack)),
     METH_VARARGS | METH_KEYWORDS, pack_doc},
    {"unpack", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpack)),
     METH_VARARGS | METH_KEYWORDS, unpack_doc},
    {"in_place_margin",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(in_place_margin)),
     METH_VARARGS | METH_KEYWORDS, in_place_margin_doc},
    {"main", command_line, METH_O, main_doc},
    {"main_then_exit", command_line_then_exit, METH_O, main_then_exit_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(module_doc,
             "LZSS packing and unpacking with the exact bytes of the lzsspack command line.");

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "lzsspack._lzsspack",
    module_doc,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__lzsspack() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    bad_header = PyErr_NewExceptionWithDoc(
        "lzsspack.BadHeader", "A framed file's header does not match its packed stream.",
        PyExc_ValueError, nullptr);
    if (bad_header == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    // The module keeps one reference; bad_header keeps the other.
    Py_INCREF(bad_header);
    if (PyModule_AddObject(module, "BadHeader", bad_header) < 0) {
        Py_DECREF(bad_header);
        Py_DECREF(module);
        return nullptr;
    }
    header_overflow = PyErr_NewExceptionWithDoc(
        "lzsspack.HeaderOverflowWarning",
        "A packed file's 2-byte header holds only the low 16 bits of its value.", PyExc_UserWarning,
        nullptr);
    if (header_overflow == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(header_overflow);
    if (PyModule_AddObject(module, "HeaderOverflowWarning", header_overflow) < 0) {
        Py_DECREF(header_overflow);
        Py_DECREF(module);
        return nullptr;
    }
    streaming::set_exceptions(bad_header);
    if (PyModule_AddFunctions(module, streaming::methods) < 0 ||
        PyModule_AddStringConstant(module, "__version__", LZSS_VERSION_STRING) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
