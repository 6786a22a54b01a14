"""pack_file, unpack_file and open() at their edges: raw outputs that would
block or say odd things, files left open as Python ends, exceptions in a
with block, warnings made errors, whole reads and readers on two threads,
exclusive creation, an input file object written by its own path, and the
reasons refusals give."""

import errno
import io
import os
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import lzsspack

POSIX = os.name == "posix"


def noise(size, seed):
    import random

    rng = random.Random(seed)
    return bytes(rng.choice(b"abcdefgh") if rng.random() < 0.7 else rng.randrange(256)
                 for _ in range(size))


DATA = noise(300000, 7)


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".lzsspack-"))


class Stalling(io.FileIO):
    """A raw file that, every other call, would have blocked: it returns
    None and takes nothing."""

    def __init__(self, path):
        super().__init__(path, "w+")
        self.stall = False

    def write(self, b):
        self.stall = not self.stall
        return None if self.stall else super().write(b)


class Says(io.RawIOBase):
    """A raw writer whose write returns `said`, having taken every byte."""

    def __init__(self, said):
        self.said, self.data = said, bytearray()

    def writable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return len(self.data)

    def write(self, b):
        self.data += b
        return self.said


def pack_through(sink, word):
    """Packs DATA into `sink` by pack_file and by open()."""
    yield lambda: lzsspack.pack_file(io.BytesIO(DATA), sink, framing=word, on_wrap="ignore")

    def by_open():
        with lzsspack.open(sink, "wb", framing=word, on_wrap="ignore") as f:
            f.write(DATA)

    yield by_open


@pytest.mark.parametrize("word", ["lzss", "encode1E"])
def test_a_raw_output_that_would_block_is_written_in_full(tmp_path, word):
    expected = lzsspack.pack(DATA, word, on_wrap="ignore")
    sink = Stalling(tmp_path / "out")
    for call in pack_through(sink, word):
        sink.seek(0)
        sink.truncate()
        call()
        assert (tmp_path / "out").read_bytes() == expected
    sink.close()
    sink = Stalling(tmp_path / "back")
    lzsspack.unpack_file(io.BytesIO(expected), sink, framing=word.rstrip("E"))
    sink.close()
    assert (tmp_path / "back").read_bytes() == DATA


@pytest.mark.skipif(not POSIX, reason="non-blocking pipes")
@pytest.mark.parametrize("buffering", [0, -1])
def test_a_non_blocking_pipe_gets_every_byte(buffering):
    # Raw, its write returns None; buffered, it raises BlockingIOError.
    expected = lzsspack.pack(DATA)
    for way in ("pack_file", "open", "unpack_file"):
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        got = bytearray()

        def drain():
            with open(read_end, "rb", buffering=0) as reader:
                while chunk := reader.read(4096):
                    got.extend(chunk)
                    time.sleep(0.0005)

        drainer = threading.Thread(target=drain)
        drainer.start()
        with open(write_end, "wb", buffering=buffering) as writer:
            if way == "pack_file":
                lzsspack.pack_file(io.BytesIO(DATA), writer)
            elif way == "open":
                with lzsspack.open(writer, "wb") as f:
                    f.write(DATA)
            else:
                lzsspack.unpack_file(io.BytesIO(expected), writer)
            while True:
                try:
                    writer.flush()
                    break
                except BlockingIOError:
                    time.sleep(0.01)
        drainer.join()
        assert bytes(got) == (DATA if way == "unpack_file" else expected), way


@pytest.mark.parametrize("said", ["3", 3.0, True, b""])
@pytest.mark.parametrize("word", ["lzss", "encode1"])
def test_a_write_that_returns_no_count_is_refused(said, word):
    for call in pack_through(Says(said), word):
        with pytest.raises(TypeError, match="not a count of bytes"):
            call()
    with pytest.raises(TypeError, match="not a count of bytes"):
        lzsspack.unpack_file(io.BytesIO(lzsspack.pack(DATA)), Says(said))


def test_a_raw_output_that_would_block_without_a_descriptor_is_refused():
    for call in pack_through(Says(None), "lzss"):
        with pytest.raises(BlockingIOError):
            call()
    with pytest.raises(BlockingIOError):
        lzsspack.pack_file(io.BytesIO(DATA), Says(None), framing="encode")


def test_a_write_that_returns_none_otherwise_took_everything():
    # As gzip takes it, from a file object that is not a raw file.
    class Plain:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += b

    sink = Plain()
    lzsspack.pack_file(io.BytesIO(DATA), sink)
    assert bytes(sink.data) == lzsspack.pack(DATA)


def run_python(code, cwd):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                          capture_output=True, text=True, timeout=60)


EXITS = {
    "writer": "f = lzsspack.open('out', 'wb'); f.write(b'xyz' * 100000)",
    "writer, framed": "f = lzsspack.open('out', 'wb', framing='encode'); f.write(b'xyz' * 100000)",
    "writer of a file object": "f = lzsspack.open(open('out', 'r+b'), 'wb'); f.write(b'xyz' * 99)",
    "writer on a thread": """
        import threading
        def work():
            global f
            f = lzsspack.open('out', 'wb'); f.write(b'xyz' * 100000)
        t = threading.Thread(target=work); t.start(); t.join()
    """,
    "reader": "f = lzsspack.open('packed'); f.read(10)",
    "reader, not read": "f = lzsspack.open('packed')",
    "reader of a pipe that sends nothing": """
        import os
        r, w = os.pipe()
        f = lzsspack.open(open(r, 'rb', buffering=0))
    """,
    "reader and writer in a cycle": """
        f = lzsspack.open('out', 'wb'); f.write(b'xyz' * 100000); f.me = f
        g = lzsspack.open('packed'); g.read(1); g.me = g
    """,
}


@pytest.mark.parametrize("left", EXITS)
def test_a_file_left_open_as_python_ends_is_given_up(tmp_path, left):
    (tmp_path / "out").write_bytes(b"kept")
    lzsspack.pack_file(io.BytesIO(DATA * 4), tmp_path / "packed")
    for _ in range(3):
        run = run_python("import lzsspack\n" + textwrap.dedent(EXITS[left]), tmp_path)
        assert (run.returncode, run.stderr) == (0, "")
        assert (tmp_path / "out").read_bytes() == b"kept"
        assert leftovers(tmp_path) == []


@pytest.mark.parametrize("error", [ValueError("mine"), KeyboardInterrupt(), SystemExit(3)])
@pytest.mark.parametrize("word", ["lzss", "encode1E"])
def test_an_exception_in_a_with_block_is_the_one_raised(tmp_path, error, word):
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    for sizes in ((3,), (300000, 3), (300000,)):
        with pytest.raises(type(error)) as caught:
            with lzsspack.open(out, "wb", framing=word) as f:
                for size in sizes:
                    f.write(DATA[:size])
                raise error
        assert caught.value is error
        assert out.read_bytes() == b"kept"
    assert leftovers(tmp_path) == []


def test_a_warning_made_an_error_leaves_the_path_as_it_was(tmp_path):
    data = bytes(70000)
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    source = tmp_path / "in"
    source.write_bytes(data)

    def by_open():
        with lzsspack.open(out, "wb", framing="encode1") as f:
            f.write(data)

    calls = [
        lambda: lzsspack.pack_file(source, out, framing="encode1"),
        lambda: lzsspack.pack_file(io.BytesIO(data), out, framing="encode1"),
        by_open,
    ]
    for action in ("error", "always"):
        with warnings.catch_warnings():
            warnings.simplefilter(action, lzsspack.HeaderOverflowWarning)
            for call in calls:
                if action == "error":
                    with pytest.raises(lzsspack.HeaderOverflowWarning, match="input size 70000"):
                        call()
                    assert out.read_bytes() == b"kept"
                else:
                    with pytest.warns(lzsspack.HeaderOverflowWarning) as caught:
                        call()
                    assert caught[0].filename == __file__
                    assert out.read_bytes() == lzsspack.pack(data, "encode1", on_wrap="ignore")
                    out.write_bytes(b"kept")
    assert leftovers(tmp_path) == []


def test_read_gives_all_it_is_asked_for_until_the_end():
    data = DATA * 3
    packed = io.BytesIO(lzsspack.pack(data))
    with lzsspack.open(packed) as f:
        parts = []
        while part := f.read(100000):
            parts.append(part)
    assert [len(p) for p in parts] == [100000] * 9
    with lzsspack.open(io.BytesIO(lzsspack.pack(data))) as f:
        assert len(f.read(len(data) + 5)) == len(data)
        assert f.read(5) == b""


def test_two_threads_reading_one_file_both_finish():
    data = DATA * 3
    with lzsspack.open(io.BytesIO(lzsspack.pack(data))) as f:
        parts = {0: [], 1: []}

        def work(i):
            while part := f.read(1000 + i):
                parts[i].append(part)

        threads = [threading.Thread(target=work, args=(i,), daemon=True) for i in parts]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not any(t.is_alive() for t in threads), "a reader never finished"
    assert sum(map(len, parts[0] + parts[1])) == len(data)


def test_xb_takes_the_name_at_open(tmp_path):
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    with pytest.raises(FileExistsError) as caught:
        lzsspack.open(out, "xb")
    assert caught.value.filename == str(out)
    out.unlink()
    f = lzsspack.open(out, "xb")
    assert out.exists()
    with pytest.raises(FileExistsError):
        lzsspack.open(out, "xb")
    with pytest.raises(FileExistsError):
        open(out, "xb")
    f.write(DATA)
    f.close()
    assert out.read_bytes() == lzsspack.pack(DATA)
    # Given up: the name is free again.
    (tmp_path / "new").unlink(missing_ok=True)
    with pytest.raises(KeyError):
        with lzsspack.open(tmp_path / "new", "xb") as f:
            f.write(DATA)
            raise KeyError("stop")
    assert not (tmp_path / "new").exists()
    # Another file put in its place is not replaced.
    f = lzsspack.open(tmp_path / "new", "xb")
    f.write(DATA)
    (tmp_path / "new").unlink()
    (tmp_path / "new").write_bytes(b"theirs")
    with pytest.raises(FileExistsError):
        f.close()
    assert (tmp_path / "new").read_bytes() == b"theirs"
    assert leftovers(tmp_path) == []


def test_a_file_object_input_is_not_replaced_by_its_path(tmp_path):
    source = tmp_path / "a"
    packed = lzsspack.pack(DATA)
    source.write_bytes(packed)
    names = [source, str(source), tmp_path / "." / "a"]
    if POSIX:
        (tmp_path / "hard").hardlink_to(source)
        (tmp_path / "link").symlink_to(source)
        names += [tmp_path / "hard", tmp_path / "link"]
    for name in names:
        for call in (lzsspack.pack_file, lzsspack.unpack_file):
            with open(source, "rb") as f, pytest.raises(OSError, match="is the input file") as e:
                call(f, name)
            assert e.value.errno == errno.EINVAL
    assert source.read_bytes() == packed
    assert leftovers(tmp_path) == []


def test_refusals_give_true_reasons(tmp_path):
    source = tmp_path / "in"
    source.write_bytes(DATA)
    cases = []
    opened = []

    def device(name, buffering=-1):
        opened.append(open(name, "wb", buffering=buffering))
        return opened[-1]

    def by_open(file):
        with lzsspack.open(file, "wb", framing="encode", on_wrap="ignore") as f:
            f.write(DATA)

    if sys.platform == "linux":
        for call in (
            lambda: lzsspack.pack_file(source, "/dev/zero", framing="encode"),
            lambda: lzsspack.pack_file(source, device("/dev/zero"), framing="encode1"),
            lambda: lzsspack.pack_file(source, device("/dev/zero", 0), framing="encodeE"),
            lambda: by_open("/dev/zero"),
            lambda: by_open(device("/dev/zero")),
        ):
            cases.append((call, "this device keeps no position", errno.ESPIPE))
        # The null device keeps nothing: a header needs no position there.
        lzsspack.pack_file(source, device(os.devnull), framing="encode", on_wrap="ignore")
        by_open(device(os.devnull))
    cases += [
        (lambda: lzsspack.pack_file(source, source), "is the input file", errno.EINVAL),
        (lambda: lzsspack.pack_file(source, tmp_path / "." / "in"), "is the input file",
         errno.EINVAL),
    ]
    for call, text, code in cases:
        with pytest.raises(OSError, match=text) as caught:
            call()
        assert caught.value.errno == code
        assert f"[Errno {code}]" in str(caught.value)
    for f in opened:
        f.close()
    # The name as it was given.
    for mode in ("rb", "wb", "xb"):
        with pytest.raises(OSError) as caught:
            lzsspack.open(str(tmp_path), mode)
        assert caught.value.filename == str(tmp_path), mode
    with pytest.raises(FileNotFoundError) as caught:
        lzsspack.open(str(tmp_path / "missing"))
    assert caught.value.filename == str(tmp_path / "missing")
    assert source.read_bytes() == DATA


@pytest.mark.parametrize("size", ["5", 1.5, b"5", [5]])
def test_a_size_that_is_no_integer_is_refused(size):
    with lzsspack.open(io.BytesIO(lzsspack.pack(b"abc"))) as f:
        for read in (f.read, f.read1):
            with pytest.raises(TypeError, match="must be an integer or None"):
                read(size)
        assert f.read(None) == b"abc"


@pytest.mark.skipif(not POSIX, reason="pipes as file objects")
def test_closing_a_reader_does_not_wait_on_a_source_that_sends_nothing():
    read_end, write_end = os.pipe()
    try:
        with open(read_end, "rb", buffering=0) as source:
            f = lzsspack.open(source)
            started = time.monotonic()
            f.close()
            assert time.monotonic() - started < 5
            assert f.closed
    finally:
        os.close(write_end)


@pytest.mark.skipif(not POSIX, reason="pipes as file objects")
def test_a_read_waiting_on_another_thread_ends_when_the_file_is_closed():
    read_end, write_end = os.pipe()
    try:
        with open(read_end, "rb", buffering=0) as source:
            f = lzsspack.open(source)
            ended = []

            def work():
                try:
                    f.read(10)
                except ValueError as error:
                    ended.append(str(error))

            reader = threading.Thread(target=work, daemon=True)
            reader.start()
            time.sleep(0.2)
            f.close()
            reader.join(10)
            assert ended == ["I/O operation on closed file."]
    finally:
        os.close(write_end)


def test_a_path_a_daemon_thread_packs_as_python_ends_is_left_as_it_was(tmp_path):
    (tmp_path / "big").write_bytes(os.urandom(64 << 20))
    (tmp_path / "out").write_bytes(b"kept")
    code = """
        import io, threading, time
        import lzsspack

        def pack():
            try:
                lzsspack.pack_file("big", "out")
            except RuntimeError:
                pass

        threading.Thread(target=pack, daemon=True).start()
        while not any(name.startswith(".lzsspack-") for name in __import__("os").listdir()):
            time.sleep(0.001)
    """
    run = run_python(code, tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert (tmp_path / "out").read_bytes() == b"kept"
    assert leftovers(tmp_path) == []


@pytest.mark.skipif(not POSIX, reason="FIFOs and SIGUSR1")
@pytest.mark.parametrize("packing", [True, False])
def test_a_signal_whose_handler_returns_does_not_end_a_read_from_a_fifo(tmp_path, packing):
    import signal

    data = DATA if packing else lzsspack.pack(DATA)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            for at in range(0, len(data), 20000):
                f.write(data[at : at + 20000])
                f.flush()
                time.sleep(0.02)

    previous = signal.signal(signal.SIGUSR1, lambda *_: None)
    feeder = threading.Thread(target=feed)
    poke = threading.Timer(0.15, os.kill, (os.getpid(), signal.SIGUSR1))
    try:
        feeder.start()
        poke.start()
        if packing:
            lzsspack.pack_file(str(fifo), str(tmp_path / "out"))
        else:
            lzsspack.unpack_file(str(fifo), str(tmp_path / "out"))
    finally:
        poke.join()
        feeder.join()
        signal.signal(signal.SIGUSR1, previous)
    expected = lzsspack.pack(DATA) if packing else DATA
    assert (tmp_path / "out").read_bytes() == expected
