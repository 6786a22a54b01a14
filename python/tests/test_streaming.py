"""pack_file, unpack_file and open(): the tool's bytes for every command
word, through paths, file objects and file objects of lzsspack's own;
the tool's output rules at paths; headers refused where they cannot be
placed, and checked when read; on_wrap per call; bad arguments and files
that fail; signals; fixed memory on a 200 MB round trip."""

import hashlib
import io
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import lzsspack

POSIX = os.name == "posix"
PACKERS = ["lzss", "lzssE", "encode1", "encode1E", "encode", "encodeE"]
UNPACKER = {"lzss": "unlzss", "lzssE": "unlzssE", "encode1": "decode1", "encode1E": "decode1",
            "encode": "decode", "encodeE": "decode"}


def prose(size, seed):
    import random

    rng = random.Random(seed)
    words = [b"the ", b"packer ", b"window ", b"of ", b"bytes ", b"and ", b"a ", b"match\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.9 else rng.randbytes(1)
    return bytes(out[:size])


# An odd stream, an even one, and both headers past 16 bits.
INPUTS = {"empty": b"", "ab": b"ab", "abc": b"abc", "prose": prose(150001, 1)}


def tool_output(tool, folder, word, data):
    source, target = folder / f"tool-in-{word}", folder / f"tool-out-{word}"
    source.write_bytes(data)
    subprocess.run([tool, word, source, target], check=True, capture_output=True)
    return target.read_bytes()


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".lzsspack-"))


class Chunks(io.RawIOBase):
    """A raw reader that gives at most `step` bytes a call, as a pipe may."""

    def __init__(self, data, step=7):
        self.data, self.at, self.step = data, 0, step

    def readable(self):
        return True

    def read(self, size=-1):
        size = self.step if size < 0 else min(size, self.step)
        got = self.data[self.at : self.at + size]
        self.at += len(got)
        return got


class Trickle(io.RawIOBase):
    """A raw writer that takes at most 5 bytes a call."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        took = bytes(b[:5])
        self.data += took
        return len(took)


def pack_ways(tmp_path, data, word):
    """The packed bytes by every way the module has."""
    got = {}
    source = tmp_path / "in"
    source.write_bytes(data)
    out = tmp_path / f"out-{word}"
    lzsspack.pack_file(source, out, framing=word, on_wrap="ignore")
    got["path to path"] = out.read_bytes()
    sink = io.BytesIO()
    lzsspack.pack_file(Chunks(data), sink, framing=word, on_wrap="ignore")
    got["raw reader to BytesIO"] = sink.getvalue()
    if word.startswith("lzss"):
        trickle = Trickle()
        lzsspack.pack_file(io.BytesIO(data), trickle, framing=word)
        got["to a raw writer taking 5 bytes"] = bytes(trickle.data)
    with open(source, "rb") as f:
        lzsspack.pack_file(f, str(out), framing=word, on_wrap="ignore")
    got["file to str path"] = out.read_bytes()
    with lzsspack.open(os.fsencode(out), "wb", framing=word, on_wrap="ignore") as f:
        for at in range(0, len(data), 1000):
            f.write(memoryview(data)[at : at + 1000])
    got["open(path, 'wb')"] = out.read_bytes()
    sink = io.BytesIO()
    with lzsspack.open(sink, "wb", framing=word, on_wrap="ignore") as f:
        for at in range(len(data)):
            f.write(data[at : at + 1])
            if at % 50000 == 0:
                f.flush()
    got["open(file, 'wb'), a byte a write"] = sink.getvalue()
    sink = io.BytesIO(b"kept")
    sink.seek(4)
    with lzsspack.open(sink, "wb", framing=word, on_wrap="ignore") as f:
        f.write(bytearray(data))
    assert sink.getvalue()[:4] == b"kept"
    got["open(file, 'wb') after other bytes"] = sink.getvalue()[4:]
    got["pack"] = lzsspack.pack(data, word, on_wrap="ignore")
    return got


@pytest.mark.parametrize("name", INPUTS)
@pytest.mark.parametrize("word", PACKERS)
def test_every_way_packs_the_tools_bytes(tool, tmp_path, word, name):
    data = INPUTS[name]
    expected = tool_output(tool, tmp_path, word, data)
    for way, packed in pack_ways(tmp_path, data, word).items():
        assert packed == expected, way
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("name", INPUTS)
@pytest.mark.parametrize("word", PACKERS)
def test_every_way_unpacks_as_the_tool(tool, tmp_path, word, name):
    packed = tool_output(tool, tmp_path, word, INPUTS[name])
    unpacker = UNPACKER[word]
    expected = tool_output(tool, tmp_path, unpacker, packed)
    source = tmp_path / "packed"
    source.write_bytes(packed)
    got = {}
    out = tmp_path / "out"
    result = lzsspack.unpack_file(source, out, framing=unpacker)
    assert result.input_size == len(packed) and result.output_size == len(expected)
    got["path to path"] = out.read_bytes()
    sink = io.BytesIO()
    lzsspack.unpack_file(Chunks(packed, 3), sink, framing=unpacker)
    got["raw reader to BytesIO"] = sink.getvalue()
    with lzsspack.open(source, framing=unpacker) as f:
        got["open().read()"] = f.read()
        assert f.result.output_size == len(expected)
    with lzsspack.open(io.BytesIO(packed), "r", framing=unpacker) as f:
        parts = []
        while True:
            part = f.read(4097)
            if not part:
                break
            parts.append(part)
        got["open().read(4097)"] = b"".join(parts)
    with lzsspack.open(source, framing=unpacker) as f:
        got["lines"] = b"".join(f)
    with lzsspack.open(source, framing=unpacker) as f:
        buffer = bytearray(len(expected) + 10)
        got["readinto"] = bytes(buffer[: f.readinto(buffer)])
    got["unpack"] = lzsspack.unpack(packed, unpacker)
    for way, unpacked in got.items():
        assert unpacked == expected, way


def test_the_result_tells_sizes_and_headers(tmp_path):
    data = prose(70001, 2)
    packed = lzsspack.pack(data, "encode1", on_wrap="ignore")
    result = lzsspack.pack_file(io.BytesIO(data), tmp_path / "a", framing="encode1",
                                on_wrap="ignore")
    assert result == (70001, len(packed), 70001, True)
    assert isinstance(result, lzsspack.StreamResult)
    result = lzsspack.pack_file(io.BytesIO(data), io.BytesIO(), framing="encode")
    assert result == (70001, len(lzsspack.pack(data, "encode")), result.output_size, False)
    assert lzsspack.pack_file(io.BytesIO(data), io.BytesIO()).header_value is None
    back = lzsspack.unpack_file(tmp_path / "a", io.BytesIO(), framing="decode1")
    assert back == (len(packed), 70001, 70001 % 65536, False)


def test_unpacking_even_pads_as_unlzsse(tool, tmp_path):
    for data in (b"abc", b"ab", b""):
        packed = lzsspack.pack(data)
        expected = tool_output(tool, tmp_path, "unlzssE", packed)
        assert lzsspack.unpack(packed, even=True) == expected
        assert lzsspack.unpack(packed, "unlzssE") == expected
        sink = io.BytesIO()
        lzsspack.unpack_file(io.BytesIO(packed), sink, even=True)
        assert sink.getvalue() == expected
        with lzsspack.open(io.BytesIO(packed), even=True) as f:
            assert f.read() == expected
    framed = lzsspack.pack(b"abc", "encode1")
    assert lzsspack.unpack(framed, "decode1", even=True) == b"abc\0"


# A header can only be written last, at the start.
def test_a_framed_write_needs_a_seekable_output(tmp_path):
    read_end, write_end = os.pipe()
    with open(read_end, "rb") as reader, open(write_end, "wb") as writer:
        for word in ("encode1", "encodeE"):
            with pytest.raises(io.UnsupportedOperation, match="a header needs an output"):
                lzsspack.pack_file(io.BytesIO(b"abc"), writer, framing=word)
            with pytest.raises(io.UnsupportedOperation, match="a header needs an output"):
                lzsspack.open(writer, "wb", framing=word)
        appending = tmp_path / "appending"
        appending.write_bytes(b"old")
        with open(appending, "ab") as f, pytest.raises(io.UnsupportedOperation):
            lzsspack.pack_file(io.BytesIO(b"abc"), f, framing="encode1")
        assert appending.read_bytes() == b"old"
        # Bare streams go through pipes.
        lzsspack.pack_file(io.BytesIO(b"ab"), writer, framing="lzssE")
        with lzsspack.open(writer, "wb") as f:
            f.write(b"abc")
        writer.flush()
        os.set_blocking(reader.fileno(), False)
        assert reader.read() == bytes.fromhex("03 61 62 03 07 61 62 63")


# Made from honest files: encode1 of abc is 03 00 07 61 62 63, encode of abc
# is 00 06 07 61 62 63.
LIES = [
    ("decode1", "04 00 07 61 62 63"),
    ("decode1", "03 00 07 61 62"),
    ("decode1", "03"),
    ("decode", "00 07 07 61 62 63"),
    ("decode", "00 06 07 61 62 63 41 42"),
    ("decode", ""),
]


@pytest.mark.parametrize("word, listing", LIES)
def test_a_header_that_lies_is_refused_by_the_end(tmp_path, word, listing):
    packed = bytes.fromhex(listing)
    with lzsspack.open(io.BytesIO(packed), framing=word) as f, pytest.raises(lzsspack.BadHeader):
        f.read()
    with lzsspack.open(io.BytesIO(packed), framing=word) as f, pytest.raises(lzsspack.BadHeader):
        while f.read(1):
            pass
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    source = tmp_path / "packed"
    source.write_bytes(packed)
    with pytest.raises(lzsspack.BadHeader):
        lzsspack.unpack_file(source, out, framing=word)
    assert out.read_bytes() == b"kept"
    assert leftovers(tmp_path) == []


def test_path_outputs_follow_the_tools_rules(tmp_path):
    data = prose(5000, 3)
    source = tmp_path / "in"
    source.write_bytes(data)
    # The output is the input, by any name: refused, the input unchanged.
    for name in ("in", "./in"):
        with pytest.raises(OSError, match="is the input file"):
            lzsspack.pack_file(source, tmp_path / name)
    if POSIX:
        (tmp_path / "hard").hardlink_to(source)
        with pytest.raises(OSError, match="is the input file"):
            lzsspack.pack_file(source, tmp_path / "hard")
    # A file object open on the input, too.
    with open(source, "r+b") as same, open(source, "rb") as reading:
        for src in (source, reading):
            with pytest.raises(OSError, match="is the input file"):
                lzsspack.pack_file(src, same)
            with pytest.raises(OSError, match="is the input file"):
                lzsspack.unpack_file(src, same)
    assert source.read_bytes() == data
    with pytest.raises(FileNotFoundError):
        lzsspack.pack_file(source, tmp_path / "no" / "out")
    with pytest.raises(FileNotFoundError):
        lzsspack.pack_file(tmp_path / "missing", tmp_path / "out")
    assert not (tmp_path / "out").exists()
    (tmp_path / "folder").mkdir()
    with pytest.raises(OSError):
        lzsspack.pack_file(source, tmp_path / "folder")
    # "-" is a file of that name.
    old = os.getcwd()
    os.chdir(tmp_path)
    try:
        lzsspack.pack_file("in", "-")
        lzsspack.unpack_file("-", "back")
    finally:
        os.chdir(old)
    assert (tmp_path / "back").read_bytes() == data
    if POSIX:
        # A link is replaced, not followed; the input's mode goes over.
        (tmp_path / "target").write_bytes(b"target")
        (tmp_path / "link").symlink_to("target")
        source.chmod(0o640)
        lzsspack.pack_file(source, tmp_path / "link", framing="encode1")
        assert not (tmp_path / "link").is_symlink()
        assert (tmp_path / "target").read_bytes() == b"target"
        assert (tmp_path / "link").stat().st_mode & 0o777 == 0o640
        lzsspack.pack_file(source, "/dev/null", framing="encode")
        with pytest.raises(OSError) as caught:
            lzsspack.pack_file(source, "/dev/full")
        assert caught.value.errno == 28
    assert leftovers(tmp_path) == []


class FailingReader(io.RawIOBase):
    def __init__(self, data, after):
        self.data, self.at, self.after = data, 0, after

    def readable(self):
        return True

    def read(self, size=-1):
        if self.at >= self.after:
            raise ConnectionResetError("the input went away")
        got = self.data[self.at : min(self.at + size, self.after)]
        self.at += len(got)
        return got


class FailingWriter(io.RawIOBase):
    def __init__(self, after):
        self.taken, self.after = 0, after

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        if self.taken + len(b) > self.after:
            raise OSError(28, "the output is full")
        self.taken += len(b)
        return len(b)


def test_files_that_fail_midway_leave_the_path_as_it_was(tmp_path):
    data = prose(300000, 4)
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    for word in ("lzss", "encode1E"):
        with pytest.raises(ConnectionResetError, match="the input went away"):
            lzsspack.pack_file(FailingReader(data, 100000), out, framing=word)
        with pytest.raises(ConnectionResetError):
            lzsspack.unpack_file(FailingReader(lzsspack.pack(data), 1000), out)
        with pytest.raises(ConnectionResetError):
            with lzsspack.open(FailingReader(lzsspack.pack(data), 1000)) as f:
                f.read()
        # A with block that raises leaves the path as it was too.
        with pytest.raises(KeyError):
            with lzsspack.open(out, "wb", framing=word) as f:
                f.write(data)
                raise KeyError("stop")
        assert out.read_bytes() == b"kept"
    with pytest.raises(OSError, match="the output is full"):
        lzsspack.pack_file(io.BytesIO(data), FailingWriter(5000))
    with pytest.raises(OSError, match="the output is full"):
        lzsspack.unpack_file(io.BytesIO(lzsspack.pack(data)), FailingWriter(5000))
    writer = lzsspack.open(FailingWriter(5000), "wb")
    with pytest.raises(OSError, match="the output is full"):
        for _ in range(50):
            writer.write(data)
        writer.close()
    assert leftovers(tmp_path) == []


def test_bad_arguments_are_refused_clearly(tmp_path):
    source = tmp_path / "in"
    source.write_bytes(b"abc")
    cases = [
        (ValueError, "invalid mode", lambda: lzsspack.open(source, "rt")),
        (ValueError, "invalid mode", lambda: lzsspack.open(source, "ab")),
        (ValueError, "invalid mode", lambda: lzsspack.open(source, "r+b")),
        (ValueError, "best packs", lambda: lzsspack.open(source, "rb", best=True)),
        (ValueError, "unknown framing", lambda: lzsspack.pack_file(source, io.BytesIO(),
                                                                  framing="zip")),
        (ValueError, "is an unpacking command", lambda: lzsspack.pack_file(
            source, io.BytesIO(), framing="decode")),
        (ValueError, "is a packing command", lambda: lzsspack.unpack_file(
            source, io.BytesIO(), framing="encodeE")),
        (ValueError, "is a packing command", lambda: lzsspack.open(source, framing="lzssE")),
        (ValueError, "is an unpacking command", lambda: lzsspack.open(
            tmp_path / "x", "wb", framing="unlzss")),
        (ValueError, "on_wrap", lambda: lzsspack.pack_file(source, io.BytesIO(), on_wrap="no")),
        (ValueError, "threads", lambda: lzsspack.pack_file(source, io.BytesIO(), threads=-1)),
        (TypeError, "text-mode", lambda: lzsspack.pack_file(io.StringIO("abc"), io.BytesIO())),
        (TypeError, "text-mode", lambda: lzsspack.unpack_file(source, io.StringIO())),
        (TypeError, "text-mode", lambda: lzsspack.open(io.StringIO())),
        (TypeError, "binary file object", lambda: lzsspack.pack_file(3, io.BytesIO())),
        (ValueError, "no path", lambda: lzsspack.pack_file("", io.BytesIO())),
        (FileExistsError, "", lambda: lzsspack.open(source, "xb")),
    ]
    closed = io.BytesIO()
    closed.close()
    cases.append((ValueError, "closed", lambda: lzsspack.pack_file(source, closed)))
    for error, text, call in cases:
        with pytest.raises(error, match=text):
            call()
    with open(source, "rb") as reading_only:
        with pytest.raises(io.UnsupportedOperation, match="not open for writing"):
            lzsspack.pack_file(source, reading_only)
    assert source.read_bytes() == b"abc"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in"]
    f = lzsspack.open(source)
    f.close()
    for call in (f.read, lambda: f.read(1), f.readline, lambda: f.readinto(bytearray(1))):
        with pytest.raises(ValueError, match="closed"):
            call()
    writer = lzsspack.open(io.BytesIO(), "wb")
    with pytest.raises(io.UnsupportedOperation):
        writer.read()
    writer.close()
    with pytest.raises(ValueError, match="closed"):
        writer.write(b"x")
    assert (lzsspack.open(source).readable(), lzsspack.open(io.BytesIO(), "wb").writable()) == (
        True,
        True,
    )


def test_header_overflow_per_call(tmp_path):
    data = bytes(70000)
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    text = "input size 70000 does not fit the 2-byte header, which holds 4464"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for call in (
            lambda: lzsspack.pack(data, "encode1", on_wrap="error"),
            lambda: lzsspack.pack_file(io.BytesIO(data), out, framing="encode1", on_wrap="error"),
        ):
            with pytest.raises(lzsspack.HeaderOverflowWarning, match=text):
                call()
        with pytest.raises(lzsspack.HeaderOverflowWarning, match=text):
            with lzsspack.open(out, "wb", framing="encode1E", on_wrap="error") as f:
                f.write(data)
        assert out.read_bytes() == b"kept"
        packed = lzsspack.pack(data, "encode1", on_wrap="ignore")
        assert lzsspack.pack_file(io.BytesIO(data), out, framing="encode1",
                                  on_wrap="ignore").header_wrapped
        assert out.read_bytes() == packed
    with pytest.warns(lzsspack.HeaderOverflowWarning, match=text) as caught:
        lzsspack.pack_file(io.BytesIO(data), io.BytesIO(), framing="encode1")
    assert caught[0].filename == __file__
    with pytest.warns(lzsspack.HeaderOverflowWarning, match=text) as caught:
        with lzsspack.open(io.BytesIO(), "wb", framing="encode1") as f:
            f.write(data)
    assert caught[0].filename == __file__


def test_on_wrap_belongs_to_its_call_in_a_thread_pool():
    # Threads that ignore the overflow and threads that refuse it, at once:
    # each gets its own outcome, whatever the others do.
    data = bytes(70000)
    outcomes = {}

    def work(i):
        refuse = i % 2 == 0
        try:
            lzsspack.pack(data, "encode1", on_wrap="error" if refuse else "ignore")
            lzsspack.pack_file(io.BytesIO(data), io.BytesIO(), framing="encode1",
                               on_wrap="error" if refuse else "ignore")
            outcomes[i] = "packed"
        except lzsspack.HeaderOverflowWarning:
            outcomes[i] = "refused"

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert outcomes == {i: "refused" if i % 2 == 0 else "packed" for i in range(16)}


def test_the_gil_is_released_while_streaming(tmp_path):
    source = tmp_path / "in"
    source.write_bytes(os.urandom(8_000_000))
    span, ticks = {}, []

    def work():
        span["start"] = time.monotonic()
        lzsspack.pack_file(source, tmp_path / "out")
        span["end"] = time.monotonic()

    worker = threading.Thread(target=work)
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    start, end = span["start"], span["end"]
    middle = [t for t in ticks if start + (end - start) / 4 < t < end - (end - start) / 4]
    assert middle, f"no progress during a {end - start:.3f} s pack"


def sorted_numbers(size):
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%012d\n" % n
        n += 1
    return bytes(out[:size])


@pytest.mark.skipif(not POSIX, reason="POSIX signals")
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
@pytest.mark.parametrize("call", ["pack_file", "unpack_file"])
def test_a_signal_leaves_no_temporary_file(tmp_path, sig, call):
    data = sorted_numbers(20_000_000)
    source = tmp_path / "in"
    source.write_bytes(data if call == "pack_file" else lzsspack.pack(data, threads=0))
    target = tmp_path / "out"
    target.write_bytes(b"kept")
    code = textwrap.dedent(f"""
        import lzsspack
        try:
            lzsspack.{call}("in", "out", framing="{'encode' if call == 'pack_file' else 'bare'}")
        except KeyboardInterrupt:
            raise SystemExit(42)
        raise SystemExit(0)
    """)
    run = subprocess.Popen([sys.executable, "-c", code], cwd=tmp_path,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not leftovers(tmp_path) and run.poll() is None:
        assert time.monotonic() < deadline, "no temporary file appeared"
        time.sleep(0.002)
    run.send_signal(sig)
    stdout, stderr = run.communicate(timeout=120)
    if run.returncode == 0:
        pytest.skip("the run ended before the signal came")
    # SIGTERM ends the process as its default action does; SIGINT is
    # Python's KeyboardInterrupt, raised from the call.
    assert run.returncode == (-sig if sig == signal.SIGTERM else 42), stderr
    assert leftovers(tmp_path) == []
    assert target.read_bytes() == b"kept"


@pytest.mark.skipif(not POSIX, reason="POSIX signals")
def test_ctrl_c_stops_a_call_between_file_objects_of_c():
    # BytesIO runs no Python code for the signal's handler to run in.
    data = sorted_numbers(30_000_000)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            lzsspack.pack_file(io.BytesIO(data), io.BytesIO())
    finally:
        timer.cancel()
    assert time.monotonic() - started < 1.5


def test_open_fails_at_once_for_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        lzsspack.open(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        lzsspack.open(tmp_path)
    with pytest.raises(FileNotFoundError):
        lzsspack.open(tmp_path / "no" / "out", "wb")


def test_fixed_memory_on_a_200_mb_round_trip(tmp_path):
    # In a process of its own, so that the peak is this round trip's: 200 MB
    # made as they are read, packed to a file (pack_file, then open() for
    # writing) and unpacked back (open() for reading, then unpack_file),
    # the bytes compared by their digest.
    code = textwrap.dedent("""
        import hashlib, io, sys
        import lzsspack

        SIZE = 200 * 1024 * 1024
        BLOCK = bytes(65536 - 8)

        class Source(io.RawIOBase):
            def __init__(self):
                self.made, self.digest = 0, hashlib.sha256()
            def readable(self):
                return True
            def readinto(self, buffer):
                chunk = (self.made.to_bytes(8, "little") + BLOCK)[: SIZE - self.made]
                chunk = chunk[: len(buffer)]
                buffer[: len(chunk)] = chunk
                self.made += len(chunk)
                self.digest.update(chunk)
                return len(chunk)

        class Digest(io.RawIOBase):
            def __init__(self):
                self.digest, self.size = hashlib.sha256(), 0
            def writable(self):
                return True
            def write(self, b):
                self.digest.update(b)
                self.size += len(b)
                return len(b)

        def peak():
            # The new program's own peak (ru_maxrss would be the forking
            # process's too).
            with open("/proc/self/status") as status:
                line = next(line for line in status if line.startswith("VmHWM:"))
            return int(line.split()[1]) // 1024

        start = peak()
        source = Source()
        lzsspack.pack_file(source, "packed", framing="encodeE", threads=0, on_wrap="ignore")
        with lzsspack.open("packed", framing="decode") as f:
            back = Digest()
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                back.write(chunk)
        assert back.digest.digest() == source.digest.digest() and back.size == SIZE
        source = Source()
        with lzsspack.open("packed2", "wb", framing="encode1", on_wrap="ignore") as f:
            while True:
                chunk = source.read(1 << 20)
                if not chunk:
                    break
                f.write(chunk)
        back = Digest()
        lzsspack.unpack_file("packed2", back, framing="decode1")
        assert back.digest.digest() == source.digest.digest() and back.size == SIZE
        print(start, peak())
    """)
    if sys.platform != "linux":
        pytest.skip("the peak is read from Linux's /proc")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    start, end = map(int, run.stdout.split())
    assert end - start < 40, f"the round trip grew the process from {start} MB to {end} MB"
    print(f"peak resident memory: {start} MB after import, {end} MB after the round trip")
