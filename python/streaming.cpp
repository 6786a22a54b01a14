// _pack_stream and _unpack_stream: the codec between a source and a sink,
// each a path (bytes, as os.fsencode gives it) or a binary file object, in
// fixed memory. The codec runs without the GIL; a file object's methods are
// called with it, on the calling thread. Paths go through the command line's
// file layer, so a path output is written to a temporary file beside it and
// renamed into place only when complete, and a signal that ends the process
// removes it. The Python side (lzsspack/_stream.py) checks the arguments
// and places a header in a file object.
#include "streaming.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/stat.h>
#endif

#include "framings.hpp"
#include "lzss/lzss.hpp"
#include "os.hpp"

namespace streaming {

namespace {

PyObject* bad_header_error = nullptr;

std::mutex path_mutex;
std::atomic<std::thread::id> path_owner{};

// The thread that ends Python, told by the package's atexit hook. Once
// Python is finalizing, any other thread that takes the GIL is ended in the
// middle of the codec's frames, which aborts the process: its codec stops
// without calling into Python again.
std::atomic<std::thread::id> ending_thread{};
// Set while the atexit hook waits for the paths other threads write to be
// given up: their codecs stop, and the calls raise.
std::atomic<bool> stopping{false};

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

bool cut_off() {
    return (stopping.load() || finalizing()) && ending_thread.load() != std::this_thread::get_id();
}

// A thread cut off from Python waits here for the process to end.
[[noreturn]] void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The GIL of one call, released while the codec works and taken back for
// each call into Python, and the first Python exception the call met.
class Call {
  public:
    ~Call() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    void release() { saved_ = PyEval_SaveThread(); }
    void acquire() { PyEval_RestoreThread(saved_); }
    // With the GIL: keeps the exception set, or forgets it when one is kept.
    void keep_exception() {
        if (type_ == nullptr) {
            PyErr_Fetch(&type_, &value_, &traceback_);
        } else {
            PyErr_Clear();
        }
    }
    bool failed() const { return type_ != nullptr; }
    // The codec was stopped as Python ends.
    bool stopped = false;
    // With the GIL: sets the kept exception again; null.
    PyObject* raise_kept() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        return nullptr;
    }

  private:
    PyThreadState* saved_ = nullptr;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Holds the path lock for one call.
class PathLock {
  public:
    PathLock() = default;
    ~PathLock() {
        if (held_) unlock_paths();
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    bool take() {
        held_ = lock_paths();
        return held_;
    }

  private:
    bool held_ = false;
};

// A path or an exception's filename, in the file system's encoding.
PyObject* name_of(PyObject* path) {
    return PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path), PyBytes_GET_SIZE(path));
}

// Sets OSError for why `path` failed: the system's error (which picks the
// subclass, FileNotFoundError and the like), or the file layer's own words.
PyObject* raise_reason(const cli::os::Reason& reason, PyObject* path, const char* otherwise) {
    PyObject* name = name_of(path);
    if (name == nullptr) return nullptr;
    PyObject* error = nullptr;
    using Kind = cli::os::Reason::Kind;
    if (reason.kind == Kind::system || reason.kind == Kind::c_runtime) {
        const char* text = cli::os::describe(reason);
#if defined(_WIN32)
        if (reason.kind == Kind::system) {
            error = PyObject_CallFunction(PyExc_OSError, "isOk", 0, text, name, reason.code);
        } else
#endif
            error = PyObject_CallFunction(PyExc_OSError, "isO", static_cast<int>(reason.code), text,
                                          name);
    } else {
        // The layer's own words carry the errno closest to them; EINVAL
        // where it gave none.
        const int code =
            reason.kind == Kind::own && reason.code != 0 ? static_cast<int>(reason.code) : EINVAL;
        error = PyObject_CallFunction(PyExc_OSError, "isO", code,
                                      reason.kind == Kind::own ? reason.text : otherwise, name);
    }
    Py_DECREF(name);
    if (error != nullptr) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
    return nullptr;
}

// The layer's own words, with the errno that says the same.
cli::os::Reason own(const char* text, int code) {
    cli::os::Reason reason = cli::os::Reason::own(text);
    reason.code = static_cast<unsigned long>(code);
    return reason;
}

// The errno of a refusal.
int refusal_errno(cli::os::OpenFailure why) {
    using F = cli::os::OpenFailure;
    switch (why) {
        case F::is_input:
            return EINVAL;
        case F::mount_point:
            return EBUSY;
        default:
            return EPERM;
    }
}

// Why the file layer refused an output, in the tool's words.
const char* refusal(cli::os::OpenFailure why) {
    using F = cli::os::OpenFailure;
    switch (why) {
        case F::is_input:
            return "is the input file; the output must be another file";
        case F::planted:
            return "belongs to another user, in a folder others can write to; it is not written "
                   "through";
        case F::others_file:
            return "belongs to another user, in a sticky folder; it cannot be replaced";
        case F::immutable:
            return "cannot be replaced: it, or its folder, is immutable or append-only";
        case F::mount_point:
            return "is a mount point; it cannot be replaced";
        case F::planted_link:
            return "leads through another user's link in a folder others can write to; it is not "
                   "followed";
        case F::planted_file:
            return "belongs to another user, in a folder others can write to; it is not replaced";
        case F::fixed_folder:
            return "is in an append-only or immutable folder; no new file can be put there";
        case F::none:
        case F::cannot:
            break;
    }
    return "cannot be opened";
}

// The permission bits of a new file, for an output whose input has none of
// its own (a file object).
unsigned new_file_mode() {
#if defined(_WIN32)
    return 0666u;
#else
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
#endif
}

// A source: a file the layer opened, or a file object's read().
struct Source {
    PyObject* object = nullptr;  // the file object, or null for a path
    cli::os::Input input;
    bool input_open = false;
    Call& call;
    // A path is read without calling into Python: signals are looked at
    // every few blocks, so that Ctrl+C stops a long run.
    std::size_t unchecked = 0;

    explicit Source(Call& c) : call(c) {}
    ~Source() {
        if (input_open) cli::os::close_input(input);
    }

    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) {
        if (object == nullptr) return read_path(buffer);
        if (cut_off()) {
            call.stopped = true;
            return -1;
        }
        call.acquire();
        const std::ptrdiff_t got = read_object(buffer);
        call.release();
        return got;
    }

    std::ptrdiff_t read_path(std::span<std::uint8_t> buffer) {
        cli::os::clear_c_library_error();
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.file);
        // A signal whose Python handler returns interrupts a read from a pipe
        // or a FIFO: run the handler, as Python's own reads do, and read on.
        while (got < buffer.size() && std::ferror(input.file) != 0 && errno == EINTR) {
            std::clearerr(input.file);
            call.acquire();
            const bool stop = PyErr_CheckSignals() != 0;
            if (stop) call.keep_exception();
            call.release();
            if (stop) return -1;
            if (got > 0) break;
            cli::os::clear_c_library_error();
            got = std::fread(buffer.data(), 1, buffer.size(), input.file);
        }
        if (got < buffer.size() && std::ferror(input.file) != 0) {
            if (!input.reason.known()) input.reason = cli::os::c_library_error();
            return -1;
        }
        unchecked += got;
        if (unchecked >= (std::size_t{1} << 20)) {
            unchecked = 0;
            if (cut_off()) {
                call.stopped = true;
                return -1;
            }
            call.acquire();
            const bool stop = PyErr_CheckSignals() != 0;
            if (stop) call.keep_exception();
            call.release();
            if (stop) return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }

    // With the GIL. A file object in C (BytesIO) runs no Python code, so
    // signals are looked at here.
    std::ptrdiff_t read_object(std::span<std::uint8_t> buffer) {
        if (PyErr_CheckSignals() != 0) {
            call.keep_exception();
            return -1;
        }
        const auto asked = static_cast<Py_ssize_t>(std::min<std::size_t>(buffer.size(), 1 << 20));
        PyObject* got = PyObject_CallMethod(object, "read", "n", asked);
        if (got == nullptr) {
            call.keep_exception();
            return -1;
        }
        std::ptrdiff_t n = -1;
        Py_buffer view;
        if (got == Py_None) {
            PyErr_SetString(PyExc_BlockingIOError,
                            "the input file object has no bytes ready (it does not block)");
        } else if (PyUnicode_Check(got)) {
            PyErr_SetString(PyExc_TypeError,
                            "the input file object gave str, not bytes: open it in binary mode");
        } else if (PyObject_GetBuffer(got, &view, PyBUF_SIMPLE) == 0) {
            if (view.len > asked) {
                PyErr_SetString(PyExc_ValueError,
                                "the input file object's read gave more bytes than asked for");
            } else {
                std::memcpy(buffer.data(), view.buf, static_cast<std::size_t>(view.len));
                n = view.len;
            }
            PyBuffer_Release(&view);
        }
        Py_DECREF(got);
        if (n < 0) call.keep_exception();
        return n;
    }
};

// A sink: a file the layer opened, or a file object's write().
struct Sink {
    PyObject* object = nullptr;
    cli::os::Output output;
    Call& call;

    explicit Sink(Call& c) : call(c) {}

    bool operator()(std::span<const std::uint8_t> bytes) {
        if (object == nullptr) {
            cli::os::clear_c_library_error();
            if (std::fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size()) {
                return true;
            }
            output.failed(cli::os::c_library_error());
            return false;
        }
        if (cut_off()) {
            call.stopped = true;
            return false;
        }
        call.acquire();
        const bool ok = write_object(bytes);
        if (!ok) call.keep_exception();
        call.release();
        return ok;
    }

    // With the GIL. A copy goes to write(), which may keep it; a raw file
    // that takes fewer bytes is given the rest.
    bool write_object(std::span<const std::uint8_t> bytes) {
        if (PyErr_CheckSignals() != 0) return false;
        while (!bytes.empty()) {
            PyObject* chunk = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<Py_ssize_t>(bytes.size()));
            if (chunk == nullptr) return false;
            PyObject* took = PyObject_CallMethod(object, "write", "O", chunk);
            Py_DECREF(chunk);
            if (took == nullptr) {
                // A buffered file that would block took characters_written
                // bytes: the rest goes once its descriptor takes bytes.
                const Py_ssize_t part = blocked_after();
                if (part < 0 || static_cast<std::size_t>(part) > bytes.size()) return false;
                bytes = bytes.subspan(static_cast<std::size_t>(part));
                if (!wait_writable()) return false;
                continue;
            }
            Py_ssize_t n;
            if (took == Py_None) {
                Py_DECREF(took);
                // A raw file's None is a write that would have blocked: none
                // of the bytes went. Other file objects write everything and
                // may return nothing, as gzip takes it.
                const int raw = is_raw();
                if (raw < 0) return false;
                if (raw == 0) return true;
                if (!wait_writable()) return false;
                continue;
            }
            if (!PyLong_Check(took) || PyBool_Check(took)) {
                PyErr_Format(PyExc_TypeError,
                             "the output file object's write returned %.100s, not a count of "
                             "bytes",
                             Py_TYPE(took)->tp_name);
                Py_DECREF(took);
                return false;
            }
            n = PyLong_AsSsize_t(took);
            Py_DECREF(took);
            if (n < 0 && PyErr_Occurred()) return false;
            if (n <= 0 || static_cast<std::size_t>(n) > bytes.size()) {
                PyErr_Format(PyExc_OSError, "the output file object's write took %zd of %zu bytes",
                             n, bytes.size());
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // With the GIL and an exception set: how many bytes a write that raised
    // BlockingIOError took, the exception cleared; or -1, the exception
    // still set.
    static Py_ssize_t blocked_after() {
        if (!PyErr_ExceptionMatches(PyExc_BlockingIOError)) return -1;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        Py_ssize_t part = 0;
        PyObject* written =
            value != nullptr ? PyObject_GetAttrString(value, "characters_written") : nullptr;
        if (written == nullptr) {
            PyErr_Clear();
        } else {
            part = PyLong_AsSsize_t(written);
            Py_DECREF(written);
            if (part < 0) {
                PyErr_Clear();
                part = -1;
            }
        }
        if (part < 0) {
            PyErr_Restore(type, value, traceback);
            return -1;
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return part;
    }

    // With the GIL: 1 when the output is a raw file (io.RawIOBase), 0 when
    // not, -1 with an exception set.
    int is_raw() {
        PyObject* io = PyImport_ImportModule("io");
        if (io == nullptr) return -1;
        PyObject* raw_base = PyObject_GetAttrString(io, "RawIOBase");
        Py_DECREF(io);
        if (raw_base == nullptr) return -1;
        const int found = PyObject_IsInstance(object, raw_base);
        Py_DECREF(raw_base);
        return found;
    }

    // With the GIL: waits, the GIL released, until a raw file that would
    // have blocked takes bytes again, as long as no signal's handler
    // raises. Without a descriptor to wait on, BlockingIOError.
    bool wait_writable() {
        const int fd = PyObject_AsFileDescriptor(object);
        if (fd < 0) {
            PyErr_Clear();
            PyErr_SetString(PyExc_BlockingIOError,
                            "the output file object would block, and has no descriptor to wait "
                            "on");
            return false;
        }
#if defined(_WIN32)
        PyErr_SetString(PyExc_BlockingIOError, "the output file object would block");
        return false;
#else
        pollfd watched{fd, POLLOUT, 0};
        int ready;
        Py_BEGIN_ALLOW_THREADS;
        ready = poll(&watched, 1, 50);
        Py_END_ALLOW_THREADS;
        if (ready < 0 && errno != EINTR) {
            PyErr_SetFromErrno(PyExc_OSError);
            return false;
        }
        return PyErr_CheckSignals() == 0;
#endif
    }
};

// With a header, a path output leaves room for it, which the codec's bytes
// follow; as the tool does.
bool make_room(Sink& sink, lzss::Framing framing) {
    cli::os::Output& output = sink.output;
    if (framing == lzss::Framing::bare || output.discards) return true;
    if (output.start < 0) {
        output.failed(
            own("a header needs an output that can be positioned, not a pipe, a "
                "terminal or a file opened for appending",
                ESPIPE));
        return false;
    }
    cli::os::clear_c_library_error();
    if (!cli::os::seek(output.file, output.start + lzss::HEADER_SIZE)) {
        output.failed(cli::os::c_library_error());
        return false;
    }
    // Some devices take any position and keep none (/dev/zero stays at 0):
    // the header would land anywhere.
    if (cli::os::tell(output.file) != output.start + lzss::HEADER_SIZE) {
        output.failed(
            own("a header needs an output that can be positioned, and this device keeps no "
                "position",
                ESPIPE));
        return false;
    }
    return true;
}

// Writes the header at the start of a path output and puts the position
// back at the end.
bool place_header(Sink& sink, const lzss::Streamed& packed) {
    cli::os::Output& output = sink.output;
    if (packed.header_size == 0 || output.discards) return true;
    cli::os::clear_c_library_error();
    const std::int64_t end = cli::os::tell(output.file);
    if (end < 0 || !cli::os::seek(output.file, output.start)) {
        output.failed(cli::os::c_library_error());
        return false;
    }
    if (!sink(packed.header)) return false;
    cli::os::clear_c_library_error();
    if (std::fflush(output.file) != 0) {
        output.failed(cli::os::c_library_error());
        return false;
    }
    if (cli::os::tell(output.file) != output.start + lzss::HEADER_SIZE) {
        output.failed(
            own("the header did not land at the start of the output: it is opened for appending",
                ESPIPE));
        return false;
    }
    cli::os::clear_c_library_error();
    if (!cli::os::seek(output.file, end)) {
        output.failed(cli::os::c_library_error());
        return false;
    }
    return true;
}

struct Settings {
    bool packing = true;
    lzss::Options options;
    // Packing to a path: put in place even when the header wrapped.
    bool keep_wrapped = true;
    // Called with the header's value when it wrapped, before a path is put
    // in place: what it raises leaves the path as it was. Borrowed, or null.
    PyObject* on_wrap = nullptr;
};

lzss::Framing framing_of(int value) {
    if (value == LZSS_INPUT_SIZE) return lzss::Framing::input_size;
    if (value == LZSS_PACKED_LENGTH) return lzss::Framing::packed_length;
    return lzss::Framing::bare;
}

// Runs the codec with the GIL released. The Python errors are in `call`.
lzss::Streamed code(const Settings& settings, Source& source, Sink& sink, bool path_sink) {
    lzss::Streamed result;
    result.status = lzss::Status::write_failed;
    if (path_sink && settings.packing && !make_room(sink, settings.options.framing)) return result;
    if (!settings.packing) {
        lzss::Unpacker unpacker(settings.options);
        if (!unpacker) {
            result.status = unpacker.status();
            return result;
        }
        return unpacker.unpack(source, sink);
    }
    lzss::Packer packer(settings.options);
    // Without the memory threads need, one thread packs the same bytes.
    if (packer.status() == lzss::Status::out_of_memory && settings.options.threads != 1) {
        lzss::Options one = settings.options;
        one.threads = 1;
        packer = lzss::Packer(one);
    }
    if (!packer) {
        result.status = packer.status();
        return result;
    }
    result = packer.pack(source, sink);
    if (result && path_sink && !place_header(sink, result))
        result.status = lzss::Status::write_failed;
    return result;
}

// The result tuple: (wrapped, input size, output size, header value or
// None, header bytes or None).
PyObject* result_of(const lzss::Streamed& r) {
    if (r.header_size == 0) {
        return Py_BuildValue("(OKKOO)", r.header_wrapped ? Py_True : Py_False,
                             static_cast<unsigned long long>(r.input_size),
                             static_cast<unsigned long long>(r.output_size), Py_None, Py_None);
    }
    return Py_BuildValue("(OKKKy#)", r.header_wrapped ? Py_True : Py_False,
                         static_cast<unsigned long long>(r.input_size),
                         static_cast<unsigned long long>(r.output_size),
                         static_cast<unsigned long long>(r.header_value),
                         reinterpret_cast<const char*>(r.header.data()),
                         static_cast<Py_ssize_t>(r.header_size));
}

PyObject* run(PyObject* source_arg, PyObject* sink_arg, const Settings& settings) {
    const bool path_source = PyBytes_Check(source_arg);
    const bool path_sink = PyBytes_Check(sink_arg);
    Call call;
    Source source(call);
    Sink sink(call);
    PathLock lock;
    if (path_sink && !lock.take()) return nullptr;

    if (path_source) {
        const char* path = PyBytes_AS_STRING(source_arg);
        if (path_sink && cli::os::is_input_pipe(path, PyBytes_AS_STRING(sink_arg))) {
            return raise_reason(own(refusal(cli::os::OpenFailure::is_input),
                                    refusal_errno(cli::os::OpenFailure::is_input)),
                                sink_arg, nullptr);
        }
        bool opened;
        for (;;) {
            Py_BEGIN_ALLOW_THREADS;
            opened = cli::os::open_input(path, source.input);
            Py_END_ALLOW_THREADS;
#if !defined(_WIN32)
            // A FIFO waits for its writer in open: a signal whose handler
            // returns interrupts it, and the open goes on, as Python's does.
            if (!opened && source.input.reason.kind == cli::os::Reason::Kind::system &&
                source.input.reason.code == EINTR) {
                if (PyErr_CheckSignals() != 0) return nullptr;
                source.input.reason = {};
                continue;
            }
#endif
            break;
        }
        if (!opened) return raise_reason(source.input.reason, source_arg, "cannot be opened");
        source.input_open = true;
    } else {
        source.object = source_arg;
        source.input.mode = new_file_mode();
    }
    if (path_sink) {
        cli::os::OpenFailure failure;
        Py_BEGIN_ALLOW_THREADS;
        failure = cli::os::open_output(PyBytes_AS_STRING(sink_arg), source.input, sink.output);
        Py_END_ALLOW_THREADS;
        if (failure != cli::os::OpenFailure::none) {
            Py_BEGIN_ALLOW_THREADS;
            cli::os::stop_watching_signals();
            Py_END_ALLOW_THREADS;
            if (failure == cli::os::OpenFailure::cannot) {
                return raise_reason(sink.output.reason, sink_arg, "cannot be opened");
            }
            return raise_reason(own(refusal(failure), refusal_errno(failure)), sink_arg, nullptr);
        }
    } else {
        sink.object = sink_arg;
    }

    call.release();
    lzss::Streamed result = code(settings, source, sink, path_sink);
    bool read_failed = result.status == lzss::Status::read_failed ||
                       (path_source && std::ferror(source.input.file) != 0);
    bool write_failed = result.status == lzss::Status::write_failed;
    if (result && result.header_wrapped && settings.on_wrap != nullptr && !call.failed() &&
        !cut_off()) {
        // A warning the filters make an error is an error before anything
        // is put in place.
        call.acquire();
        PyObject* said = PyObject_CallFunction(
            settings.on_wrap, "K", static_cast<unsigned long long>(result.header_value));
        if (said == nullptr) {
            call.keep_exception();
        } else {
            Py_DECREF(said);
        }
        call.release();
    }
    if (path_sink) {
        write_failed = write_failed || std::ferror(sink.output.file) != 0;
        const bool keep = result && !read_failed && !write_failed && !call.failed() &&
                          (settings.keep_wrapped || !result.header_wrapped);
        if (!keep) {
            cli::os::discard_output(sink.output);
        } else if (!cli::os::commit_output(sink.output, PyBytes_AS_STRING(sink_arg),
                                           source.input)) {
            write_failed = true;
        }
        // Python goes on: the signals' actions are its own again.
        cli::os::stop_watching_signals();
    }
    if (cut_off() && finalizing()) park();
    call.acquire();

    if (call.failed()) return call.raise_kept();
    if (call.stopped) {
        PyErr_SetString(PyExc_RuntimeError, "Python is ending: the call was given up");
        return nullptr;
    }
    if (read_failed) {
        return raise_reason(source.input.reason, path_source ? source_arg : sink_arg,
                            "cannot be read");
    }
    if (write_failed) {
        if (path_sink) return raise_reason(sink.output.reason, sink_arg, "cannot be written");
        PyErr_SetString(PyExc_OSError, "the output file object could not be written");
        return nullptr;
    }
    switch (result.status) {
        case lzss::Status::ok:
            return result_of(result);
        case lzss::Status::bad_header:
            PyErr_SetString(bad_header_error, "the header does not match the packed stream");
            return nullptr;
        case lzss::Status::out_of_memory:
            return PyErr_NoMemory();
        default:
            PyErr_Format(PyExc_SystemError, "lzss: %s",
                         lzss_status_string(static_cast<int>(result.status)));
            return nullptr;
    }
}

PyObject* pack_stream(PyObject*, PyObject* args) {
    PyObject* source;
    PyObject* sink;
    PyObject* on_wrap;
    int framing, even, best;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOippnO:_pack_stream", &source, &sink, &framing, &even, &best,
                          &threads, &on_wrap)) {
        return nullptr;
    }
    const bool call_on_wrap = PyCallable_Check(on_wrap) != 0;
    const int keep_wrapped = call_on_wrap ? 1 : PyObject_IsTrue(on_wrap);
    if (keep_wrapped < 0) return nullptr;
    Settings settings;
    settings.options.framing = framing_of(framing);
    settings.options.even = even != 0;
    settings.options.best = best != 0;
    settings.options.threads = threads < 0          ? 1u
                               : threads > UINT_MAX ? UINT_MAX
                                                    : static_cast<unsigned>(threads);
    settings.keep_wrapped = keep_wrapped != 0;
    settings.on_wrap = call_on_wrap ? on_wrap : nullptr;
    return run(source, sink, settings);
}

PyObject* unpack_stream(PyObject*, PyObject* args) {
    PyObject* source;
    PyObject* sink;
    int framing, even;
    if (!PyArg_ParseTuple(args, "OOip:_unpack_stream", &source, &sink, &framing, &even)) {
        return nullptr;
    }
    Settings settings;
    settings.packing = false;
    settings.options.framing = framing_of(framing);
    settings.options.even = even != 0;
    return run(source, sink, settings);
}

// Called as Python ends (atexit): this thread goes on calling into Python
// while it finalizes.
// The paths other threads write are given up first, within a second, so
// that no temporary file outlives the process.
PyObject* ending_here(PyObject*, PyObject*) {
    ending_thread.store(std::this_thread::get_id());
    stopping.store(true);
    Py_BEGIN_ALLOW_THREADS;
    for (int waited = 0; waited < 200; ++waited) {
        if (path_mutex.try_lock()) {
            path_mutex.unlock();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Py_END_ALLOW_THREADS;
    stopping.store(false);
    Py_RETURN_NONE;
}

// (framing as an int, whether the word pads) for a name, as pack and
// unpack read it.
PyObject* framing(PyObject*, PyObject* args) {
    const char* name;
    int packing;
    if (!PyArg_ParseTuple(args, "sp:_framing", &name, &packing)) return nullptr;
    lzss_framing found;
    bool even = false;
    if (!framings::parse(name, packing != 0, &found, &even)) return nullptr;
    return Py_BuildValue("(iO)", static_cast<int>(found), even ? Py_True : Py_False);
}

}  // namespace

bool lock_paths() {
    if (path_owner.load() == std::this_thread::get_id()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "a path is being written on this thread already: lzsspack writes one "
                        "path at a time in a process");
        return false;
    }
    Py_BEGIN_ALLOW_THREADS;
    path_mutex.lock();
    Py_END_ALLOW_THREADS;
    if (cut_off()) {
        path_mutex.unlock();
        PyErr_SetString(PyExc_RuntimeError, "Python is ending: the call was given up");
        return false;
    }
    path_owner.store(std::this_thread::get_id());
    return true;
}

void unlock_paths() {
    path_owner.store(std::thread::id{});
    path_mutex.unlock();
}

void set_exceptions(PyObject* bad_header) {
    bad_header_error = bad_header;
}

PyMethodDef methods[] = {
    {"_pack_stream", pack_stream, METH_VARARGS,
     "_pack_stream(source, sink, framing, even, best, threads, on_wrap, /)\n--\n\n"
     "Packs from a path (bytes) or file object to another; see lzsspack.pack_file. on_wrap "
     "keeps a wrapped header (true), refuses it (false), or is called with its value before a "
     "path is put in place."},
    {"_unpack_stream", unpack_stream, METH_VARARGS,
     "_unpack_stream(source, sink, framing, even, /)\n--\n\n"
     "Unpacks from a path (bytes) or file object to another; see lzsspack.unpack_file."},
    {"_ending_here", ending_here, METH_NOARGS,
     "_ending_here()\n--\n\n"
     "As Python ends (atexit): tells the thread that ends it, which alone calls into Python from "
     "a codec once it finalizes."},
    {"_framing", framing, METH_VARARGS,
     "_framing(name, packing, /)\n--\n\n"
     "(framing, even) for a framing name or command word, packing or not."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace streaming
