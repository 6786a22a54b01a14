"""python -m lzsspack COMMAND INPUT OUTPUT: the command line, in Python.

The same command words, bytes, messages and exit statuses as the lzsspack
tool, and the same rules for the output: a regular file is replaced
atomically through a temporary file in its folder, which a failure or an
ending signal removes; a device, FIFO or standard stream is written in place;
a directory, or the input file itself, is refused. The whole input is held
in memory, and a signal that comes while the codec runs takes effect when it
returns.
"""

import errno
import os
import signal
import stat
import sys
import tempfile
import warnings

from . import BadHeader, __version__, pack, unpack

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None

USAGE = (
    b"  Usage:\n"
    b"    .exe command input.bin output.bin\n"
    b"\n"
    b"  commands:    encode1 - lzss + original kef header    encode - lzss + lzss hack header"
    b"    lzss - lzss    unlzss - unpack lzss  option \"E\" for example encode1E makes output"
    b" size even\n"
    b"  packed by lzsspack\n"
    b"  last update 25.08.10\n"
)

# Command word: (what it does, framing, even).
COMMANDS = {
    "encode1": ("pack", "input_size", False),
    "encode1E": ("pack", "input_size", True),
    "encode": ("pack", "packed_length", False),
    "encodeE": ("pack", "packed_length", True),
    "lzss": ("pack", "bare", False),
    "lzssE": ("pack", "bare", True),
    "unlzss": ("unpack", "bare", False),
    "unlzssE": ("unpack", "bare", True),
    "decode1": ("unpack", "input_size", False),
    "decode": ("unpack", "packed_length", False),
}

HEADER_SIZE = 2

# The signals whose default action ends the run; each removes the temporary
# file first.
INTERRUPTS = [
    getattr(signal, name)
    for name in (
        "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE",
        "SIGXCPU", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGVTALRM",
    )
    if hasattr(signal, name)
]  # fmt: skip


class Failed(Exception):
    """Ends the run with status 1, once what it says has been printed."""


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


class Messages:
    """Where messages (standard output) and warnings (standard error) go:
    never into the data, nor into the input's file."""

    def __init__(self):
        self.messages = 1
        self.warnings = 2

    def route(self, input_file, data_stream):
        out_free = data_stream != 1 and not (input_file and input_file.written_by(1))
        err_free = data_stream != 2 and not (input_file and input_file.written_by(2))
        out = 1 if out_free else None
        err = 2 if err_free else None
        self.messages = out if out is not None else err
        self.warnings = err if err is not None else out

    @staticmethod
    def say(fd, text):
        if fd is None:
            return
        try:
            write_all(fd, text)
        except OSError:
            pass  # as the tool's printf, a message that cannot go is dropped

    def usage(self):
        self.say(self.messages, USAGE)

    def message(self, form, path):
        self.say(self.messages, form % quoted(path))

    def warning(self, text):
        self.say(self.warnings, text)


def quoted(path):
    return b'"' + os.fsencode(path) + b'"'


def identity(st):
    """Only stored data can be lost by writing where it is read from: a
    regular file or a block device. Pipes and character devices are never
    taken for the input."""
    if stat.S_ISREG(st.st_mode) or stat.S_ISBLK(st.st_mode):
        return (st.st_dev, st.st_ino)
    return None


def same_entry(a, b):
    return a.st_dev == b.st_dev and a.st_ino == b.st_ino


def new_file_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class Input:
    def __init__(self, path):
        self.fd = 0 if path == "-" else os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
        try:
            st = os.fstat(self.fd)
            if stat.S_ISDIR(st.st_mode):
                raise IsADirectoryError(errno.EISDIR, "is a directory", path)
        except OSError:
            self.close()
            raise
        self.id = identity(st)
        self.mode = stat.S_IMODE(st.st_mode) if stat.S_ISREG(st.st_mode) else new_file_mode()

    def written_by(self, fd):
        """Whether the open descriptor fd writes to this input's file."""
        try:
            other = identity(os.fstat(fd))
        except OSError:
            return False
        return other is not None and other == self.id

    def read(self):
        chunks = []
        while True:
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    def close(self):
        if self.fd is not None and self.fd != 0:
            os.close(self.fd)
        self.fd = None


class OutputIsInput(Exception):
    pass


class Interrupts:
    """While a temporary file exists, the signals that end the run remove it
    first, then end the run with their default action."""

    def __init__(self):
        self.pending = None
        self.previous = {}

    def watch(self):
        for sig in INTERRUPTS:
            if sig in self.previous:
                continue
            old = signal.getsignal(sig)
            # A signal the caller ignores (as nohup does) stays ignored.
            if old == signal.SIG_IGN:
                continue
            self.previous[sig] = old
            signal.signal(sig, self.handle)

    def handle(self, sig, frame):
        self.remove()
        signal.signal(sig, signal.SIG_DFL)
        if hasattr(signal, "pthread_sigmask"):
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
        os.kill(os.getpid(), sig)

    def remove(self):
        path, self.pending = self.pending, None
        if path is not None:
            try:
                os.unlink(path)
            except OSError:
                pass

    def held(self):
        """Holds the signals back while the temporary file's name and its
        existence are out of step."""
        return _Held()

    def restore(self):
        for sig, old in self.previous.items():
            signal.signal(sig, old)
        self.previous = {}


class _Held:
    def __enter__(self):
        if hasattr(signal, "pthread_sigmask"):
            self.old = signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)

    def __exit__(self, *exc):
        if hasattr(signal, "pthread_sigmask"):
            signal.pthread_sigmask(signal.SIG_SETMASK, self.old)


def start_of(fd):
    """Where the bytes of an open descriptor start for a header, or -1 when
    it cannot be positioned or appends whatever the position (which Windows
    does not tell: there the whole output, header first, is appended)."""
    if fcntl is not None and fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND:
        return -1
    try:
        return os.lseek(fd, 0, os.SEEK_CUR)
    except OSError:
        return -1


class Output:
    def __init__(self, interrupts):
        self.interrupts = interrupts
        self.fd = None
        self.start = -1
        self.temporary = None
        self.replaces_file = False
        # 1 or 2 when the output goes through the tool's own standard output
        # or error (which then cannot carry messages), else -1.
        self.standard_stream = -1

    def open(self, path, input_file):
        """Opens the output as the rules say; OSError when it cannot be,
        OutputIsInput when it is the input's file."""
        if path == "":
            raise FileNotFoundError(errno.ENOENT, "no path")
        if path == "-":
            return self.use_standard_stream(1, input_file)
        try:
            entry = os.lstat(path)
        except FileNotFoundError:
            return self.open_replacement(path)
        if stat.S_ISDIR(entry.st_mode):
            raise IsADirectoryError(errno.EISDIR, "is a directory", path)
        if stat.S_ISREG(entry.st_mode):
            if identity(entry) == input_file.id:
                raise OutputIsInput()
            self.replaces_file = True
            return self.open_replacement(path)
        try:
            target = os.stat(path)
        except OSError:
            # A dangling link is replaced like a file.
            if stat.S_ISLNK(entry.st_mode):
                return self.open_replacement(path)
            raise
        if stat.S_ISDIR(target.st_mode):
            raise IsADirectoryError(errno.EISDIR, "is a directory", path)
        if stat.S_ISREG(target.st_mode):
            if identity(target) == input_file.id:
                raise OutputIsInput()
            # A name for one of the standard streams (as /dev/stdout is) is
            # written through, never replaced; the standard input is refused.
            stream = standard_stream_of(target, (0, 1, 2))
            if stream == 0:
                raise PermissionError(errno.EACCES, "the standard input", path)
            if stream >= 0:
                return self.use_standard_stream(stream, input_file)
            # The link itself is replaced; what it points to is left alone.
            return self.open_replacement(path)
        return self.open_in_place(path, input_file)

    def use_descriptor(self, fd, input_file):
        if identity(os.fstat(fd)) == input_file.id and input_file.id is not None:
            raise OutputIsInput()
        self.start = start_of(fd)
        self.fd = fd

    def use_standard_stream(self, stream, input_file):
        # Written through a copy, so the stream stays open for messages.
        copy = os.dup(stream)
        self.standard_stream = stream
        try:
            self.use_descriptor(copy, input_file)
        except BaseException:
            os.close(copy)
            raise

    def open_in_place(self, path, input_file):
        """A device or FIFO, written where it is: no truncation, no removal."""
        fd = os.open(path, os.O_WRONLY | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0))
        try:
            st = os.fstat(fd)
            # Something else may have been put at the path since it was
            # examined.
            if stat.S_ISREG(st.st_mode) or stat.S_ISDIR(st.st_mode):
                raise FileExistsError(errno.EEXIST, "changed while opened", path)
            self.use_descriptor(fd, input_file)
        except BaseException:
            os.close(fd)
            raise
        # Through another name, this may be where messages would go.
        self.standard_stream = standard_stream_of(st, (1, 2))

    def open_replacement(self, path):
        """A new temporary file in the folder that will hold path."""
        folder = os.path.dirname(path) or os.curdir
        self.interrupts.watch()
        with self.interrupts.held():
            self.fd, self.temporary = tempfile.mkstemp(prefix=".lzsspack-", dir=folder)
            self.interrupts.pending = self.temporary
        self.start = 0

    def write(self, data):
        write_all(self.fd, data)

    def commit(self, path, input_file):
        """Closes the output and, for a replacement, gives the temporary file
        the input's permissions and renames it into place. OSError when any
        of that failed; the path then holds what it held."""
        try:
            if self.temporary is not None:
                try:
                    os.chmod(self.fd, input_file.mode)
                except (OSError, NotImplementedError):
                    pass  # a file system without permissions keeps the private mode
                # The bytes reach the disk before the name does, so that a
                # crash cannot leave an empty file where the old one was.
                if self.replaces_file:
                    try:
                        os.fsync(self.fd)
                    except OSError as error:
                        if error.errno != errno.EINVAL:
                            raise
            fd, self.fd = self.fd, None
            os.close(fd)
            if self.temporary is not None:
                with self.interrupts.held():
                    os.replace(self.temporary, path)
                    self.temporary = self.interrupts.pending = None
        finally:
            self.discard()

    def discard(self):
        if self.fd is not None:
            try:
                os.close(self.fd)
            except OSError:
                pass
            self.fd = None
        if self.temporary is not None:
            with self.interrupts.held():
                self.interrupts.remove()
                self.temporary = None


def standard_stream_of(st, fds):
    """Which of the standard streams fds is the file st, or -1."""
    for fd in fds:
        try:
            if same_entry(os.fstat(fd), st):
                return fd
        except OSError:
            pass
    return -1


def thread_limit(messages):
    """Packing threads from LZSSPACK_THREADS: 0 (every core) when unset."""
    if os.supports_bytes_environ:
        text = os.environb.get(b"LZSSPACK_THREADS")
    else:
        text = os.environ.get("LZSSPACK_THREADS")
        text = None if text is None else text.encode("utf-8", "surrogateescape")
    if text is None:
        return 0
    limit = 0
    for c in text:
        if not 0x30 <= c <= 0x39:
            limit = 0
            break
        limit = min(1 << 20, limit * 10 + c - 0x30)
    if limit > 0:
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
        return min(limit, cores or os.cpu_count() or 1)
    messages.warning(
        b"lzsspack: LZSSPACK_THREADS must be a positive integer, the most threads to pack with, "
        b'not "' + text + b'"\n'
    )
    raise Failed()


def run(word, data, threads):
    """What the command writes, whether its header fits, and for the framed
    unpackers whether the header was right."""
    action, framing, even = COMMANDS[word]
    # The module's own warnings are the tool's message here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if action == "pack":
            out = pack(data, framing, False, threads)
            stream = len(out) - (0 if framing == "bare" else HEADER_SIZE)
            if even and stream % 2:
                out += bytes([stream & 0xFF])
            overflow = None
            if framing == "input_size" and len(data) > 0xFFFF:
                overflow = (b"input size", len(data))
            elif framing == "packed_length" and stream + HEADER_SIZE > 0xFFFF:
                overflow = (b"packed length", stream + HEADER_SIZE)
            return out, overflow, True
        if framing == "bare":
            out = unpack(data)
            if even and len(out) % 2:
                out += b"\0"
            return out, None, True
        try:
            return unpack(data, framing), None, True
        except BadHeader:
            # The tool has written the unpacked stream by the time it finds
            # the header wrong: an output written in place has those bytes.
            return (unpack(data[HEADER_SIZE:]) if len(data) >= HEADER_SIZE else b""), None, False


def prepare_standard_streams():
    # A closed standard stream would hand its number to the next file
    # opened, and messages would land in it.
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError as error:
            if error.errno == errno.EBADF:
                null = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
                if null != fd:
                    os.dup2(null, fd)
                    os.close(null)
    if sys.platform == "win32":
        import msvcrt

        for fd in (0, 1, 2):
            msvcrt.setmode(fd, os.O_BINARY)


def printed(text):
    try:
        write_all(1, text)
    except OSError:
        return 1
    return 0


def main(argv=None):
    """Runs the command line on argv (sys.argv by default); returns the exit
    status."""
    args = sys.argv[1:] if argv is None else list(argv)
    prepare_standard_streams()
    # The tool's dispositions: Ctrl+C ends the run without a traceback, and
    # a closed pipe ends it with SIGPIPE (which Python ignores).
    previous = {}
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        previous[signal.SIGINT] = signal.signal(signal.SIGINT, signal.SIG_DFL)
    if hasattr(signal, "SIGPIPE"):
        previous[signal.SIGPIPE] = signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    interrupts = Interrupts()
    try:
        return command_line(args, interrupts)
    except Failed:
        return 1
    finally:
        interrupts.restore()
        for sig, old in previous.items():
            signal.signal(sig, old)


def command_line(args, interrupts):
    messages = Messages()
    if args == ["--help"]:
        return printed(USAGE)
    if args == ["--version"]:
        return printed(b"lzsspack " + __version__.encode() + b"\n")
    if len(args) != 3:
        messages.usage()
        return 1
    threads = thread_limit(messages)
    word, input_path, output_path = args
    data_stream = 1 if output_path == "-" else -1
    messages.route(None, data_stream)

    try:
        input_file = Input(input_path)
    except OSError:
        messages.message(b"Can't open %s\n", input_path)
        messages.usage()
        return 1
    output = Output(interrupts)
    try:
        messages.route(input_file, data_stream)
        # The word is checked before the output is touched: a typo must not
        # destroy an existing file.
        if word not in COMMANDS:
            messages.message(b"Unknown command %s\n", word)
            messages.usage()
            return 1
        try:
            output.open(output_path, input_file)
        except (OSError, OutputIsInput) as error:
            output.discard()
            if isinstance(error, OutputIsInput):
                messages.warning(
                    b"lzsspack: "
                    + quoted(output_path)
                    + b" is the input file; the output must be another file\n"
                )
            messages.message(b"Cant open %s\n", output_path)
            messages.usage()
            return 1
        messages.route(input_file, output.standard_stream)
        return finish(word, input_file, input_path, output, output_path, threads, messages)
    finally:
        input_file.close()
        output.discard()


def finish(word, input_file, input_path, output, output_path, threads, messages):
    # A header goes first in the file but is known last: an output that
    # cannot be positioned cannot take it.
    if COMMANDS[word][0] == "pack" and COMMANDS[word][1] != "bare" and output.start < 0:
        messages.message(b"Can't write %s\n", output_path)
        return 1
    try:
        data = input_file.read()
    except OSError:
        messages.message(b"Can't read %s\n", input_path)
        return 1
    input_file.close()
    out, overflow, header_ok = run(word, data, threads)
    try:
        # The header goes with the rest, in one run of writes from the start.
        output.write(out)
        if not header_ok:
            output.discard()
            messages.message(b"Bad header in %s\n", input_path)
            return 1
        output.commit(output_path, input_file)
    except OSError:
        messages.message(b"Can't write %s\n", output_path)
        return 1
    if overflow is not None:
        what, value = overflow
        messages.warning(
            b"lzsspack: warning: %s: %s %d does not fit the 2-byte header, which holds %d\n"
            % (quoted(output_path), what, value, value & 0xFFFF)
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
