"""Packing and unpacking in fixed memory, whatever the size: pack_file and
unpack_file between paths and binary file objects, and open(), a file
object that packs what is written to it or unpacks what is read from it.

The codec runs in the extension without the GIL, calling the file objects'
read and write on the calling thread. A file object's write side has no
way to hand the codec its bytes as they come, so open() runs the codec on
a thread of its own, fed through a short queue."""

import atexit
import builtins
import errno
import io
import operator
import os
import queue
import stat
import sys
import tempfile
import threading
import time
import warnings
import weakref
from typing import NamedTuple, Optional

from . import _lzsspack
from ._lzsspack import HeaderOverflowWarning

_BARE = 0
_INPUT_SIZE = 1
# What the queue between a caller and open()'s codec thread holds at most:
# a few chunks of this many bytes.
_CHUNK = 1 << 20
_QUEUED = 4
# Writes smaller than this are gathered into one chunk.
_GATHER = 1 << 16
_WRAP_ACTIONS = ("warn", "error", "ignore")


class StreamResult(NamedTuple):
    """What pack_file or unpack_file did: the bytes read and written (a
    header included), the header's value (the input size, or the stream's
    length + 2, before it is cut to 16 bits; unpacking, what the header
    held), None without a header, and whether it held only the low 16 bits
    of that value."""

    input_size: int
    output_size: int
    header_value: Optional[int]
    header_wrapped: bool


def _path(value):
    """The path as the extension takes it (bytes), or None for a file
    object. "-" is a file of that name here, not a standard stream."""
    if isinstance(value, (str, bytes, os.PathLike)):
        path = os.fsencode(value)
        if not path or b"\0" in path:
            raise ValueError(f"{value!r} is no path")
        return b"./-" if path == b"-" else path
    return None


def _file_object(value, reading, what):
    """Checks that `value` is an open binary file object for reading or
    writing, before anything is read or written."""
    method = "read" if reading else "write"
    if isinstance(value, io.TextIOBase):
        raise TypeError(f"{what} is a text-mode file object: open it in binary mode")
    if not callable(getattr(value, method, None)):
        raise TypeError(
            f"{what} must be a path or a binary file object with {method}(), "
            f"not {type(value).__name__}"
        )
    if getattr(value, "closed", False):
        raise ValueError(f"{what} is a closed file")
    check = getattr(value, "readable" if reading else "writable", None)
    if callable(check) and not check():
        raise io.UnsupportedOperation(f"{what} is not open for {'reading' if reading else 'writing'}")


def _endpoint(value, reading, what):
    path = _path(value)
    if path is None:
        _file_object(value, reading, what)
        return value
    return path


def _identity(endpoint):
    """(device, inode) of a regular file behind a path or a file object, or
    None."""
    try:
        if isinstance(endpoint, bytes):
            st = os.stat(endpoint)
        else:
            st = os.fstat(endpoint.fileno())
    except (OSError, AttributeError, ValueError, io.UnsupportedOperation):
        return None
    return (st.st_dev, st.st_ino) if stat.S_ISREG(st.st_mode) else None


def _not_the_input(source, sink):
    """Writing a file object while reading the same file would overwrite
    what is still to be read. (A path output is checked by the file layer,
    by any name, and written beside.)"""
    if isinstance(sink, bytes):
        if isinstance(source, bytes):
            return
        # A path is replaced, not followed, when it is a link: its own entry
        # is what would be lost. A link to the input is refused too, as the
        # tool refuses it.
        found = []
        for look in (os.lstat, os.stat):
            try:
                st = look(sink)
            except OSError:
                continue
            if stat.S_ISREG(st.st_mode):
                found.append((st.st_dev, st.st_ino))
    else:
        found = [_identity(sink)]
    if _identity(source) is not None and _identity(source) in found:
        raise OSError(
            errno.EINVAL, "is the input file; the output must be another file",
            os.fsdecode(sink) if isinstance(sink, bytes) else "dst",
        )


def _framing(framing, packing, even):
    if not isinstance(framing, str):
        raise TypeError(f"framing must be str, not {type(framing).__name__}")
    found, word_even = _lzsspack._framing(framing, packing)
    return found, bool(even) or word_even


def _threads(threads):
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError("threads must be 0 (every core) or a positive count")
    return threads


def _on_wrap(on_wrap):
    if on_wrap not in _WRAP_ACTIONS:
        raise ValueError(f"on_wrap must be 'warn', 'error' or 'ignore', not {on_wrap!r}")
    return on_wrap


def _positionable(sink):
    """A header goes in last, at the start: a file object that cannot be
    positioned, or that appends, is refused before a byte is written."""
    seekable = getattr(sink, "seekable", None)
    if not callable(seekable) or not seekable() or "a" in str(getattr(sink, "mode", "")):
        raise io.UnsupportedOperation(
            "a header needs an output that can be positioned, not a pipe, a terminal or a "
            "file opened for appending: pack a bare stream there, or to a path"
        )


def _write_all(sink, data):
    """Writes all of `data`, as the extension does: a raw file's None, or
    a buffered file's BlockingIOError, is a write that would have blocked,
    waited out on its descriptor; another file object's None took
    everything, as gzip takes it."""
    view = memoryview(data)
    while view:
        try:
            took = sink.write(view)
        except BlockingIOError as error:
            # A buffered file that would block took characters_written.
            view = view[getattr(error, "characters_written", 0) :]
            _wait_writable(sink)
            continue
        if took is None:
            if not isinstance(sink, io.RawIOBase):
                return
            _wait_writable(sink)
            continue
        if not isinstance(took, int) or isinstance(took, bool):
            raise TypeError(
                f"the output file object's write returned {type(took).__name__}, not a count "
                "of bytes"
            )
        if took <= 0 or took > len(view):
            raise OSError(f"the output file object's write took {took} of {len(view)} bytes")
        view = view[took:]


def _keeps_position(sink, expected):
    """Some devices take any position and keep none (/dev/zero stays at 0),
    so a header would land anywhere: refused, as the tool refuses them. The
    null device keeps nothing, and needs no position."""
    if os.name != "posix":
        return
    try:
        st = os.fstat(sink.fileno())
        if not stat.S_ISCHR(st.st_mode) or st.st_rdev == os.stat(os.devnull).st_rdev:
            return
        sink.flush()
        at = sink.seek(0, io.SEEK_CUR)
    except (OSError, AttributeError, ValueError, TypeError):
        return
    if at != expected:
        raise OSError(
            errno.ESPIPE,
            "a header needs an output that can be positioned, and this device keeps no position",
            getattr(sink, "name", "dst"),
        )


def _wait_writable(sink):
    try:
        fd = sink.fileno()
    except (OSError, AttributeError, ValueError):
        raise BlockingIOError(
            "the output file object would block, and has no descriptor to wait on"
        ) from None
    import select

    select.select([], [fd], [], 0.05)


def _overflow_text(framing, value):
    what = "input size" if framing == _INPUT_SIZE else "packed length"
    return f"{what} {value} does not fit the 2-byte header, which holds {value % 65536}"


def _pack(source, sink, framing, even, best, threads, on_wrap):
    """Packs between checked endpoints; a file object's header is placed
    here, a path's by the extension. on_wrap is as the extension takes it:
    true keeps a wrapped header, false refuses it at a path, a callable is
    called with its value before a path is put in place. Returns the
    result."""
    room = framing != _BARE and not isinstance(sink, bytes)
    if room:
        start = sink.tell()
        _write_all(sink, b"\0\0")
        _keeps_position(sink, start + 2)
    wrapped, read, written, value, header = _lzsspack._pack_stream(
        source, sink, framing, even, best, threads, on_wrap
    )
    if header is not None:
        written += len(header)
        if room:
            end = sink.tell()
            sink.seek(start)
            _write_all(sink, header)
            if sink.tell() != start + len(header):
                raise OSError(
                    "the header did not land at the start of the output: it is opened for "
                    "appending"
                )
            sink.seek(end)
    return StreamResult(read, written, value, wrapped)


def _report(result, framing, on_wrap, stacklevel):
    if result.header_wrapped and on_wrap != "ignore":
        text = _overflow_text(framing, result.header_value)
        if on_wrap == "error":
            raise HeaderOverflowWarning(text)
        warnings.warn(HeaderOverflowWarning(text), stacklevel=stacklevel + 1)


def pack_file(src, dst, *, framing="bare", even=False, best=False, threads=1, on_wrap="warn"):
    """Packs the file `src` into `dst`, each a path or a binary file object,
    in fixed memory, with exactly the bytes of the lzsspack command for the
    framing (see pack). A path output is written as the command line writes
    it: to a temporary file beside it, renamed into place once complete;
    after a failure the path holds what it held. A framed output needs a
    path or a seekable file object. on_wrap='error' raises
    HeaderOverflowWarning and leaves a path output as it was."""
    framing, even = _framing(framing, True, even)
    threads = _threads(threads)
    on_wrap = _on_wrap(on_wrap)
    source = _endpoint(src, True, "src")
    sink = _endpoint(dst, False, "dst")
    _not_the_input(source, sink)
    if framing != _BARE and not isinstance(sink, bytes):
        _positionable(sink)
    if on_wrap == "warn":
        # Warned before the path is put in place, so that a filter that
        # makes the warning an error leaves it as it was.
        def wrap(value):
            warnings.warn(HeaderOverflowWarning(_overflow_text(framing, value)), stacklevel=4)

        result = _pack(source, sink, framing, even, bool(best), threads, wrap)
    else:
        result = _pack(source, sink, framing, even, bool(best), threads, on_wrap == "ignore")
        _report(result, framing, on_wrap, 2)
    return result


def unpack_file(src, dst, *, framing="bare", even=False):
    """Unpacks the file `src` into `dst`, each a path or a binary file
    object, in fixed memory, as the lzsspack command for the framing does
    (see unpack). A path output is put in place only once complete and its
    header checked; a file object has had the bytes when BadHeader is
    raised, and the caller discards them."""
    framing, even = _framing(framing, False, even)
    source = _endpoint(src, True, "src")
    sink = _endpoint(dst, False, "dst")
    _not_the_input(source, sink)
    wrapped, read, written, value, _ = _lzsspack._unpack_stream(source, sink, framing, even)
    return StreamResult(read, written, value, wrapped)


class _Replacement:
    """A path opened for writing by open(): a temporary file beside it that
    takes its place on commit (a device or a FIFO, or a link to one, is
    written in place, as the command line does)."""

    def __init__(self, path, exclusive, shown):
        self.path = path
        self.temporary = None
        self.placeholder = None
        if exclusive:
            # The name is taken at once, as builtins.open's "x" takes it, by
            # an empty file that the packed one replaces on commit.
            try:
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            except OSError as error:
                raise type(error)(error.errno, error.strerror, shown) from None
            try:
                st = os.fstat(fd)
            finally:
                os.close(fd)
            self.placeholder = _placeholder(st)
        try:
            self._open(path, shown)
        except BaseException:
            self._drop_placeholder()
            raise

    def _open(self, path, shown):
        try:
            entry = os.lstat(path)
        except FileNotFoundError:
            entry = None
        target = entry
        if entry is not None and stat.S_ISLNK(entry.st_mode):
            try:
                target = os.stat(path)
            except FileNotFoundError:
                target = None
        if target is not None and stat.S_ISDIR(target.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), shown)
        if target is not None and not stat.S_ISREG(target.st_mode):
            self.file = builtins.open(path, "ab" if stat.S_ISFIFO(target.st_mode) else "wb")
            return
        self.replaces = target is not None and self.placeholder is None
        self.mode = (stat.S_IMODE(target.st_mode) if self.replaces else _new_file_mode())
        folder = os.path.dirname(path) or b"."
        fd, self.temporary = tempfile.mkstemp(prefix=b".lzsspack-", dir=folder)
        self.file = os.fdopen(fd, "w+b")

    def commit(self):
        if self.temporary is None:
            self.file.close()
            return
        try:
            self.file.flush()
            if self.replaces:
                # The old bytes are not lost to a crash before the new ones
                # are on the disk.
                os.fsync(self.file.fileno())
            os.chmod(self.file.fileno() if os.chmod in os.supports_fd else self.temporary,
                     self.mode)
            self.file.close()
            if self.placeholder is not None and not self._ours():
                # Someone put another file in the place this one took.
                self.placeholder = None
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST),
                                      os.fsdecode(self.path))
            os.replace(self.temporary, self.path)
        except BaseException:
            self.discard()
            raise
        self.temporary = None
        self.placeholder = None

    def discard(self):
        self.file.close()
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None
        self._drop_placeholder()

    def _ours(self):
        try:
            st = os.lstat(self.path)
        except OSError:
            return False
        return _placeholder(st) == self.placeholder

    def _drop_placeholder(self):
        """Removes the empty file an exclusive open put at the path, unless
        it is no longer that file."""
        if self.placeholder is not None and self._ours():
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass
        self.placeholder = None


def _placeholder(st):
    """What tells an exclusive open's empty file from another put in its
    place (whose inode may be the same, freed and taken again)."""
    return (st.st_dev, st.st_ino, st.st_ctime_ns, st.st_size == 0 and stat.S_ISREG(st.st_mode))


def _new_file_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class _Abandoned(Exception):
    """Ends the codec thread of a file closed early, dropped, or left by an
    exception."""


class _Pipe:
    """What open()'s file object and its codec thread share: a short queue
    of chunks, how the codec ended, and whether the file gave up on it. The
    thread holds this and not the file object, which can then be dropped."""

    def __init__(self):
        self.queue = queue.Queue(_QUEUED)
        self.end = None  # (exception, result) once the codec has ended
        self.abandoned = False

    def run(self, work, wake):
        """Runs the codec; with `wake`, None follows the last chunk, for a
        reader waiting on the queue."""
        try:
            self.end = (None, work())
        except BaseException as error:  # noqa: BLE001 - handed to the caller
            self.end = (error, None)
        if wake:
            try:
                self.offer(None)
            except _Abandoned:
                pass

    def offer(self, item):
        """From the codec's thread: waits for room, unless abandoned."""
        while not self.abandoned:
            try:
                self.queue.put(item, timeout=0.05)
                return
            except queue.Full:
                continue
        raise _Abandoned()

    def take(self):
        """From the codec's thread: waits for a chunk, unless abandoned."""
        while not self.abandoned:
            try:
                return self.queue.get(timeout=0.05)
            except queue.Empty:
                continue
        raise _Abandoned()


class _Feed:
    """The unpacked bytes, from the codec's thread into the queue."""

    def __init__(self, pipe):
        self.pipe = pipe

    def write(self, data):
        self.pipe.offer(data)
        return len(data)


class _Drain:
    """The bytes written to the file, taken from the queue by the codec's
    thread; an empty chunk is the end."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.chunk = b""
        self.ended = False

    def read(self, size):
        if self.ended:
            return b""
        if not self.chunk:
            self.chunk = self.pipe.take()
            if not self.chunk:
                self.ended = True
                return b""
        got, self.chunk = self.chunk[:size], self.chunk[size:]
        return got


def _unpack_into(pipe, source, framing, even, owned):
    def work():
        wrapped, read, written, value, _ = _lzsspack._unpack_stream(
            source, _Feed(pipe), framing, even
        )
        return StreamResult(read, written, value, wrapped)

    try:
        pipe.run(work, True)
    finally:
        # Here, not in close(), which does not wait for a source that
        # sends nothing.
        if owned is not None:
            owned.close()


def _pack_from(pipe, sink, framing, even, best, threads):
    pipe.run(lambda: _pack(_Drain(pipe), sink, framing, even, best, threads, True), False)


class LzssFile(io.BufferedIOBase):
    """A file object that packs what is written to it, or unpacks what is
    read from it, in fixed memory; made by lzsspack.open."""

    def __init__(self, file, mode, framing, even, best, threads, on_wrap):
        super().__init__()
        self._reading = mode == "rb"
        self.mode = mode
        if isinstance(file, (str, bytes, os.PathLike)):
            self.name = os.fsdecode(file)
        else:
            self.name = getattr(file, "name", "")
        self._pipe = _Pipe()
        self._chunk = memoryview(b"")
        self._pending = bytearray()
        self._replacement = None
        self._closing = False
        #: What the file did (a StreamResult): once the end is read, or
        #: once a file written is closed.
        self.result = None
        # Reads are taken one at a time, as a buffered file's are: the
        # chunks come off one queue.
        self._lock = threading.RLock()
        owned = None
        if self._reading:
            framing, even = _framing(framing, False, even)
            source = _endpoint(file, True, "file")
            if isinstance(source, bytes):
                # Opened here, so that a missing file fails open() itself,
                # as it does for builtins.open; by the name as given.
                source = owned = builtins.open(_shown(file, source), "rb")
            target, args = _unpack_into, (self._pipe, source, framing, even, owned)
        else:
            framing, even = _framing(framing, True, even)
            threads = _threads(threads)
            self._on_wrap = _on_wrap(on_wrap)
            self._framing = framing
            path = _path(file)
            if path is None:
                _file_object(file, False, "file")
                sink = file
            elif framing != _BARE and _is_pipe(path):
                _positionable(None)
            else:
                self._replacement = _Replacement(path, mode == "xb", _shown(file, path))
                sink = self._replacement.file
            if framing != _BARE:
                try:
                    _positionable(sink)
                except BaseException:
                    if self._replacement is not None:
                        self._replacement.discard()
                    raise
            target, args = _pack_from, (self._pipe, sink, framing, even, bool(best), threads)
        self._thread = threading.Thread(target=target, args=args, daemon=True)
        try:
            self._thread.start()
        except BaseException:
            if owned is not None:
                owned.close()
            if self._replacement is not None:
                self._replacement.discard()
            raise
        _open_files.add(self)

    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def seekable(self):
        self._check_open()
        return False

    def fileno(self):
        raise io.UnsupportedOperation("a packed file has no file descriptor of its own")

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    # Reading.

    def _check_reading(self):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not readable")

    def _next_chunk(self):
        """False at the end of the unpacked bytes; raises what the codec
        raised (BadHeader once the end shows that the header lies)."""
        while not self._chunk:
            pipe = self._pipe
            if pipe.end is not None and pipe.queue.empty():
                error, result = pipe.end
                if error is not None:
                    raise error
                self.result = result
                return False
            try:
                item = pipe.queue.get(timeout=0.05)
            except queue.Empty:
                # Closed by another thread meanwhile: the codec has stopped.
                self._check_open()
                if pipe.abandoned:
                    raise ValueError("I/O operation on closed file.") from None
                continue
            if item is not None:
                self._chunk = memoryview(item)
        return True

    def read(self, size=-1):
        size = _size(size)
        with self._lock:
            self._check_reading()
            parts = []
            left = size
            # All that is asked for, short only at the end.
            while left != 0 and self._next_chunk():
                n = len(self._chunk) if left < 0 else min(left, len(self._chunk))
                parts.append(bytes(self._chunk[:n]))
                self._chunk = self._chunk[n:]
                left -= n if left > 0 else 0
            return b"".join(parts)

    def read1(self, size=-1):
        size = _size(size)
        with self._lock:
            self._check_reading()
            if size < 0:
                size = _CHUNK
            if size == 0 or not self._next_chunk():
                return b""
            got = bytes(self._chunk[:size])
            self._chunk = self._chunk[size:]
            return got

    def readinto(self, buffer):
        with self._lock:
            self._check_reading()
            view = memoryview(buffer).cast("B")
            done = 0
            while done < len(view) and self._next_chunk():
                n = min(len(view) - done, len(self._chunk))
                view[done : done + n] = self._chunk[:n]
                self._chunk = self._chunk[n:]
                done += n
            return done

    def readinto1(self, buffer):
        return self.readinto(buffer)

    def peek(self, size=0):
        with self._lock:
            self._check_reading()
            if not self._next_chunk():
                return b""
            return bytes(self._chunk)

    def readline(self, size=-1):
        with self._lock:
            return super().readline(size)

    # Writing.

    def write(self, data):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not writable")
        view = memoryview(data).cast("B")
        # Small writes are gathered: each chunk is a hand-over to the
        # codec's thread.
        if len(view) < _GATHER:
            self._pending += view
            if len(self._pending) >= _GATHER:
                self._hand_over()
            return len(view)
        self._hand_over()
        for at in range(0, len(view), _CHUNK):
            self._put(bytes(view[at : at + _CHUNK]))
        return len(view)

    def _hand_over(self):
        if self._pending:
            pending, self._pending = bytes(self._pending), bytearray()
            self._put(pending)

    def _put(self, item):
        """Hands a chunk to the codec's thread, or raises what ended it."""
        pipe = self._pipe
        while True:
            if pipe.end is not None:
                error = pipe.end[0]
                if isinstance(error, _Abandoned):
                    # Given up under this write: Python is ending.
                    raise RuntimeError("Python is ending: the file was given up")
                raise error if error is not None else ValueError("the packed file is complete")
            try:
                pipe.queue.put(item, timeout=0.05)
                return
            except queue.Full:
                continue

    def flush(self):
        # The codec holds some bytes back whatever is done: a stream is
        # complete only on close. Closing has handed over what it keeps.
        self._check_open()
        if not self._reading and not self._closing:
            self._hand_over()

    # Closing.

    def close(self):
        self._close(False)

    def __exit__(self, kind, value, traceback):
        # A with block that raised leaves a path as it was.
        self._close(kind is not None)
        return None

    def __del__(self):
        # Dropped unclosed: a file read is given up; one written is
        # finished, as a file's buffer is written on close, unless Python is
        # ending and the codec's thread may never run again.
        if self.closed or self._closing:
            return
        try:
            self._close(self._reading or sys.is_finalizing())
        except Exception:  # noqa: BLE001 - nothing can be said from here
            pass

    def _close(self, abandon):
        if self.closed or self._closing:
            return
        self._closing = True
        _open_files.discard(self)
        try:
            if self._reading:
                # The codec's thread stops at its next hand-over; one that
                # waits on a source that sends nothing is not waited for.
                self._pipe.abandoned = True
                self._thread.join(0.2)
            else:
                self._finish_writing(abandon)
        finally:
            super().close()

    def _finish_writing(self, abandon):
        pipe = self._pipe
        if abandon:
            pipe.abandoned = True
            self._pending = bytearray()
        else:
            try:
                self._hand_over()
                self._put(b"")
            except BaseException:  # noqa: BLE001 - the codec's own error follows
                pass
        if not (abandon and sys.is_finalizing()):
            self._thread.join()
        error, result = pipe.end if pipe.end is not None else (_Abandoned(), None)
        replacement = self._replacement
        if error is not None or abandon:
            if replacement is not None:
                replacement.discard()
            if not abandon and not isinstance(error, _Abandoned):
                raise error
            return
        self.result = result
        if result.header_wrapped and self._on_wrap != "ignore":
            # Said before the path is put in place: a warning the filters
            # make an error leaves it as it was.
            try:
                _report(result, self._framing, self._on_wrap, 4)
            except BaseException:
                if replacement is not None:
                    replacement.discard()
                raise
        if replacement is not None:
            replacement.commit()

    def __repr__(self):
        return f"<lzsspack.LzssFile name={self.name!r} mode={self.mode!r}>"


def _size(size):
    if size is None:
        return -1
    try:
        return operator.index(size)
    except TypeError:
        raise TypeError(f"size must be an integer or None, not {type(size).__name__}") from None


def _shown(given, path):
    """The name for messages, of the type given (a str for a str or a str
    path object)."""
    return path if isinstance(os.fspath(given), bytes) else os.fsdecode(path)


# The files open() made that are not closed yet: given up as Python ends,
# while their codecs' threads can still run.
_open_files = weakref.WeakSet()


@atexit.register
def _abandon_at_exit():
    files = list(_open_files)
    for f in files:
        f._pipe.abandoned = True
    # The codecs stop at their next hand-over; a second in all for them,
    # however many files are open.
    deadline = time.monotonic() + 1.0
    for f in files:
        f._thread.join(max(0.0, deadline - time.monotonic()))
        if not f._thread.is_alive():
            try:
                f._close(True)
            except Exception:  # noqa: BLE001 - Python is ending
                pass
    # A codec still running (its file object's read or write blocks) no
    # longer calls into Python once it finalizes, but on this thread.
    _lzsspack._ending_here()


def _is_pipe(path):
    try:
        return stat.S_ISFIFO(os.stat(path).st_mode)
    except OSError:
        return False


def open(file, mode="rb", *, framing="bare", even=False, best=False, threads=1, on_wrap="warn"):
    """Opens a packed file as a binary file object, as gzip.open does: "rb"
    unpacks what it reads, "wb" (or "xb", which refuses an existing file
    and takes the name at once) packs what is written, with exactly the bytes of the lzsspack command
    for the framing, in fixed memory. `file` is a path or a binary file
    object. A framed file is checked when its end is read (BadHeader); a
    framed write needs a path or a seekable file object, since the header
    is written last. A path written is replaced on close, and left as it
    was when the with block raised (its exception goes on), the packing
    failed, on_wrap='error' (or a filter that makes the warning an error)
    found the header too small, or Python ended with the file open. Reads
    give all the bytes asked for but at the end, and take turns between
    threads; close() does not wait for a source that sends nothing."""
    modes = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}
    if not isinstance(mode, str) or mode not in modes:
        raise ValueError(
            f"invalid mode {mode!r}: 'rb' to unpack, 'wb' or 'xb' to pack (text modes are not "
            "taken: wrap the file in io.TextIOWrapper)"
        )
    mode = modes[mode]
    if mode == "rb" and best:
        raise ValueError("best packs: it has no meaning for reading")
    return LzssFile(file, mode, framing, even, best, threads, on_wrap)
