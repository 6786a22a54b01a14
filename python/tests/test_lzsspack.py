"""The lzsspack module: the command line's bytes, round trips, framed
unpacking, the inputs it takes, the errors it raises and the warnings it
gives, its signatures and its type stub."""

import array
import ast
import hashlib
import inspect
import mmap
import pathlib
import random
import subprocess
import sys
import threading
import time
import warnings

import pytest

import lzsspack

PACKINGS = [
    ("lzss", "bare", False),
    ("lzssE", "bare", True),
    ("encode1", "input_size", False),
    ("encode1E", "input_size", True),
    ("encode", "packed_length", False),
    ("encodeE", "packed_length", True),
]
UNPACKER = {"bare": "unlzss", "input_size": "decode1", "packed_length": "decode"}


def prose(size, seed):
    """Words with the repeats text has, the same bytes on every machine."""
    rng = random.Random(seed)
    words = [b"the ", b"packer ", b"window ", b"of ", b"bytes ", b"and ", b"a ", b"match\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.9 else rng.randbytes(1)
    return bytes(out[:size])


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


INPUTS = {
    "empty": b"",
    "ab": b"ab",
    "abc": b"abc",
    "eighteen zeros": bytes(18),
    "prose 65536": prose(65536, 1),
    "random 70001": random_bytes(70001, 2),
    "prose 200000": prose(200000, 3),
}


def run_tool(tool, tmp_path, word, data):
    source = tmp_path / "in"
    target = tmp_path / "out"
    source.write_bytes(data)
    target.unlink(missing_ok=True)
    # The large inputs overflow the headers; the tool warns on stderr.
    subprocess.run([tool, word, source, target], check=True, capture_output=True)
    return target.read_bytes()


# The large inputs overflow the headers, as the tool warns too.
@pytest.mark.filterwarnings("ignore::lzsspack.HeaderOverflowWarning")
@pytest.mark.parametrize("name", INPUTS)
def test_pack_gives_the_bytes_of_each_command(tool, tmp_path, name):
    data = INPUTS[name]
    for word, framing, even in PACKINGS:
        assert lzsspack.pack(data, framing, even) == run_tool(tool, tmp_path, word, data), word


def test_known_bytes():
    assert lzsspack.pack(b"ab") == bytes.fromhex("03 61 62")
    assert lzsspack.pack(b"ab", "input_size", even=True) == bytes.fromhex("02 00 03 61 62 03")
    assert lzsspack.pack(b"ab", framing="packed_length", even=True) == bytes.fromhex(
        "00 05 03 61 62 03"
    )
    assert lzsspack.pack(b"", "packed_length") == bytes.fromhex("00 02")
    assert lzsspack.unpack(bytes.fromhex("01 61 00 60")) == b"a" * 10


def test_in_place_margin():
    # 03 61 62 and the pad byte: two literals, then half a pair; the buffer
    # holds the 4 bytes, 2 more than the 2 unpacked.
    packed = lzsspack.pack(b"ab", "input_size", even=True)
    assert lzsspack.in_place_margin(packed, "input_size") == 2
    assert lzsspack.in_place_margin(packed[2:]) == 2
    # A literal then 18 bytes from one pair: the output runs 15 bytes ahead
    # of the 4 read, in a buffer of 4 + 15 bytes for the 19.
    assert lzsspack.in_place_margin(bytes.fromhex("01 41 00 F0")) == 0
    assert lzsspack.in_place_margin(bytes.fromhex("01 41 00 F0 00")) == 1
    with pytest.raises(lzsspack.BadHeader):
        lzsspack.in_place_margin(b"\x00\x09\x01\x41", "packed_length")


@pytest.mark.filterwarnings("ignore::lzsspack.HeaderOverflowWarning")
@pytest.mark.parametrize("name", INPUTS)
def test_round_trips(name):
    data = INPUTS[name]
    for _, framing, even in PACKINGS:
        assert lzsspack.unpack(lzsspack.pack(data, framing, even), framing) == data


@pytest.mark.filterwarnings("ignore::lzsspack.HeaderOverflowWarning")
@pytest.mark.parametrize("framing", ["input_size", "packed_length"])
def test_framed_unpacking_matches_the_command_line(tool, tmp_path, framing):
    data = prose(70000, 4)
    for even in (False, True):
        packed = lzsspack.pack(data, framing, even)
        assert run_tool(tool, tmp_path, UNPACKER[framing], packed) == data
        assert lzsspack.unpack(packed, framing) == data


# Made from honest files: encode1 of abc is 03 00 07 61 62 63, encode of abc
# is 00 06 07 61 62 63.
LIES = [
    ("input_size", "04 00 07 61 62 63", "header one more"),
    ("input_size", "03 00 07 61 62", "last byte cut"),
    ("input_size", "03 00 07 61 62 63 FF 41", "bytes added"),
    ("input_size", "03", "one byte"),
    ("input_size", "", "empty"),
    ("packed_length", "00 07 07 61 62 63", "header one more"),
    ("packed_length", "00 06 07 61 62", "last byte cut"),
    ("packed_length", "00 06 07 61 62 63 41 42", "bytes added"),
    ("packed_length", "00 06 07 61 62 63 04", "pad byte after an even stream"),
    ("packed_length", "00", "one byte"),
    ("packed_length", "", "empty"),
]


@pytest.mark.parametrize("framing, listing, name", LIES)
def test_headers_that_disagree_are_refused(tool, tmp_path, framing, listing, name):
    packed = bytes.fromhex(listing)
    with pytest.raises(lzsspack.BadHeader):
        lzsspack.unpack(packed, framing)
    with pytest.raises(ValueError):
        lzsspack.unpack(packed, framing)
    # The command line refuses the same files.
    source = tmp_path / "in"
    source.write_bytes(packed)
    run = subprocess.run(
        [tool, UNPACKER[framing], source, tmp_path / "out"], capture_output=True, text=True
    )
    assert run.returncode == 1
    assert run.stdout == f'Bad header in "{source}"\n'


def test_a_pad_byte_is_accepted_whatever_it_holds():
    for listing in ("00 05 03 61 62 03", "00 05 03 61 62 00", "00 05 03 61 62"):
        assert lzsspack.unpack(bytes.fromhex(listing), "packed_length") == b"ab"


def test_bare_streams_unpack_to_their_end():
    # Cut streams give the units before the cut; a pad byte gives nothing.
    assert lzsspack.unpack(bytes.fromhex("07 61 62")) == b"ab"
    assert lzsspack.unpack(bytes.fromhex("03 61 62 03")) == b"ab"
    assert lzsspack.unpack(b"") == b""


def test_any_bytes_like_input(tmp_path):
    data = prose(5000, 5)
    packed = lzsspack.pack(data, "input_size")
    path = tmp_path / "data"
    path.write_bytes(data)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert lzsspack.pack(mapped, "input_size") == packed
    for form in (bytearray(data), memoryview(data), array.array("B", data)):
        assert lzsspack.pack(form, "input_size") == packed
    assert lzsspack.pack(memoryview(b"xx" + data)[2:], "input_size") == packed
    assert lzsspack.pack(data=data, framing="input_size", even=False, threads=1) == packed
    for form in (bytearray(packed), memoryview(packed)):
        assert lzsspack.unpack(form, "input_size") == data
    assert type(lzsspack.pack(bytearray(data))) is bytes
    assert type(lzsspack.unpack(bytearray(packed), "input_size")) is bytes


@pytest.mark.parametrize("wrong", ["abc", 3, None, [1, 2, 3], memoryview(b"abcd")[::2]])
def test_anything_else_is_a_type_error(wrong):
    with pytest.raises(TypeError):
        lzsspack.pack(wrong)
    with pytest.raises(TypeError):
        lzsspack.unpack(wrong)


def test_framings_by_command_word():
    data = prose(3000, 8)
    for word, name in (("lzss", "bare"), ("encode1", "input_size"), ("encode", "packed_length")):
        packed = lzsspack.pack(data, name, True)
        assert lzsspack.pack(data, word, True) == packed
        assert lzsspack.pack(data, framing=word, even=True) == packed
        assert lzsspack.unpack(packed, word) == data


def test_argument_errors():
    for framing in ("", "Bare", "ENCODE1", "lzss ", "input size", "decode1E", "unlzssE "):
        with pytest.raises(ValueError, match="unknown framing"):
            lzsspack.pack(b"abc", framing)
        with pytest.raises(ValueError, match="unknown framing"):
            lzsspack.unpack(b"abc", framing)
    # An unpacking word does not pack; a packing word's pad byte is no
    # unpacking's.
    for framing in ("unlzss", "unlzssE", "decode1", "decode"):
        with pytest.raises(ValueError, match="is an unpacking command"):
            lzsspack.pack(b"abc", framing)
    for framing in ("lzssE", "encode1E", "encodeE"):
        with pytest.raises(ValueError, match="is a packing command"):
            lzsspack.unpack(b"abc", framing)
    for on_wrap in ("", "Warn", "raise"):
        with pytest.raises(ValueError, match="on_wrap"):
            lzsspack.pack(b"abc", on_wrap=on_wrap)
    with pytest.raises(TypeError):
        lzsspack.pack(b"abc", "bare", False, 1, False, "warn")
    with pytest.raises(TypeError):
        lzsspack.pack(b"abc", 1)
    with pytest.raises(ValueError):
        lzsspack.pack(b"abc", threads=-1)
    for threads in ("2", 1.5, None):
        with pytest.raises(TypeError):
            lzsspack.pack(b"abc", threads=threads)
    with pytest.raises(TypeError):
        lzsspack.pack()
    with pytest.raises(TypeError):
        lzsspack.unpack(b"abc", "bare", True)


@pytest.mark.filterwarnings("ignore::lzsspack.HeaderOverflowWarning")
def test_every_thread_count_gives_the_same_bytes():
    # Large enough to be packed on several threads.
    data = prose(600000, 6)
    packed = lzsspack.pack(data, "packed_length", True)
    for threads in (0, 1, 2, 15):
        assert lzsspack.pack(data, "packed_length", True, threads) == packed


def test_the_gil_is_released_while_packing():
    # Incompressible data packs slowly enough for the main thread to be seen
    # running in the middle of the call, which it could not if the call held
    # the GIL.
    data = random_bytes(8_000_000, 7)
    span = {}
    ticks = []

    def work():
        span["start"] = time.monotonic()
        lzsspack.pack(data)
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


def test_version_is_the_tools(tool):
    run = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True)
    assert run.stdout == f"lzsspack {lzsspack.__version__}\n"


@pytest.mark.parametrize("framing", ["input_size", "packed_length"])
def test_a_header_that_overflows_is_warned(framing):
    small, large = (b"x" * 65535, b"x" * 65536) if framing == "input_size" else (
        random_bytes(50000, 9),
        random_bytes(70000, 9),
    )
    for even in (False, True):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            lzsspack.pack(small, framing, even)
        with pytest.warns(lzsspack.HeaderOverflowWarning) as caught:
            packed = lzsspack.pack(large, framing, even)
        assert len(caught) == 1
        # The bytes are those of the command line, which also only warns.
        if framing == "input_size":
            value = len(large)
        else:
            value = len(lzsspack.pack(large)) + 2
        assert packed[:2] == (value % 65536).to_bytes(2, "little" if framing == "input_size" else "big")
        what = "input size" if framing == "input_size" else "packed length"
        assert str(caught[0].message) == (
            f"{what} {value} does not fit the 2-byte header, which holds {value % 65536}"
        )
        assert lzsspack.unpack(packed, framing) == large
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lzsspack.pack(large, "bare", True)
        lzsspack.pack(large, "bare", False, 0)


def test_warnings_as_errors_refuse_an_overflowing_header():
    with warnings.catch_warnings():
        warnings.simplefilter("error", lzsspack.HeaderOverflowWarning)
        with pytest.raises(lzsspack.HeaderOverflowWarning):
            lzsspack.pack(bytes(70000), "encode1")
    assert issubclass(lzsspack.HeaderOverflowWarning, UserWarning)
    run = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import lzsspack; lzsspack.pack(bytes(70000), 'input_size')"],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 1
    assert "lzsspack.HeaderOverflowWarning: input size 70000 does not fit" in run.stderr


def test_unpack_returns_only_bytes_the_stream_made():
    # Groups of a flag byte and sixteen "L": whatever the flag bytes hold
    # when the stream is read, it can only make 0x00, 0xFF (a flag byte read
    # as a literal) and "L", and copies of those. Another thread flips the
    # flag bytes while the calls run, so the size found first is not the
    # size unpacked: only what was written may come back.
    data = bytearray((b"\xff" + b"L" * 16) * 300)
    allowed = {0x00, 0xFF, ord("L")}
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for at in range(0, len(data), 17):
                data[at] ^= 0xFF

    flipper = threading.Thread(target=flip)
    flipper.start()
    results = errors = 0
    try:
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            # Freed bytes of another value where the result's buffer may land.
            junk = b"\xab" * 50000
            del junk
            try:
                out = lzsspack.unpack(data)
            except ValueError as error:
                assert str(error) == "the data changed while it was being unpacked"
                errors += 1
                continue
            results += 1
            assert not set(out) - allowed, f"bytes no stream made: {sorted(set(out) - allowed)}"
            assert len(out) <= 9 * len(data)
    finally:
        stop.set()
        flipper.join()
    assert results > 0


def frame(stream, size, framing, even):
    """A file from a bare stream by the framing rules, written out plainly."""
    header = b""
    if framing == "input_size":
        header = (size % 65536).to_bytes(2, "little")
    elif framing == "packed_length":
        header = ((len(stream) + 2) % 65536).to_bytes(2, "big")
    pad = bytes([len(stream) % 256]) if even and len(stream) % 2 else b""
    return header + stream + pad


# Bare shortest streams: pinned, or for a larger input by its length and
# SHA-256, as the shortest-stream packer inside the library gives them.
BEST = [
    (b"", ""),
    (b"aaabaaaaa", "1f 61 61 61 62 61 04 10"),
    (bytes(18), "00 ff ff"),
    (b"\xff" * 40, "01 ff 00 f0 12 f0 24 00"),
]
BEST_PROSE = (
    prose(300000, 10),
    57700,
    "337c9a97c0067fd2463653b0ea6aad54cac57844ffa1b677c044c8c4ffcb261f",
)


@pytest.mark.filterwarnings("ignore::lzsspack.HeaderOverflowWarning")
def test_best_gives_the_shortest_stream_in_every_framing():
    cases = [(data, bytes.fromhex(listing)) for data, listing in BEST]
    data, size, digest = BEST_PROSE
    stream = lzsspack.pack(data, best=True)
    assert (len(stream), hashlib.sha256(stream).hexdigest()) == (size, digest)
    cases.append((data, stream))
    for data, stream in cases:
        assert lzsspack.pack(data, "bare", False, 1, True) == stream
        for _, framing, even in PACKINGS:
            packed = frame(stream, len(data), framing, even)
            for threads in (1, 2, 0):
                assert lzsspack.pack(data, framing, even, threads, best=True) == packed
            assert lzsspack.unpack(packed, framing) == data
            assert len(packed) <= len(lzsspack.pack(data, framing, even))
    assert lzsspack.pack(b"aaabaaaaa", "encode", best=False) == bytes.fromhex(
        "00 0b 6f 61 61 61 62 00 00 61 61"
    )


def test_best_warns_of_an_overflowing_header():
    data = random_bytes(70000, 11)
    with pytest.warns(lzsspack.HeaderOverflowWarning) as caught:
        packed = lzsspack.pack(data, "packed_length", True, best=True)
    value = len(lzsspack.pack(data, best=True)) + 2
    assert str(caught[0].message) == (
        f"packed length {value} does not fit the 2-byte header, which holds {value % 65536}"
    )
    assert packed[:2] == (value % 65536).to_bytes(2, "big")
    assert lzsspack.unpack(packed, "packed_length") == data
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(lzsspack.HeaderOverflowWarning):
            lzsspack.pack(bytes(65536), "input_size", best=True)


def test_signatures():
    assert str(inspect.signature(lzsspack.pack)) == (
        "(data, framing='bare', even=False, threads=1, best=False, *, on_wrap='warn')"
    )
    assert str(inspect.signature(lzsspack.unpack)) == "(data, framing='bare', *, even=False)"


def test_the_type_stub_matches_the_module():
    # As installed: the stub and the marker sit in the package.
    here = pathlib.Path(lzsspack.__file__).resolve().parent
    assert (here / "py.typed").is_file()
    tree = ast.parse((here / "__init__.pyi").read_text(encoding="utf-8"))
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    names = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in vars(lzsspack) if not name.startswith("_")}
    assert public == set(functions) | set(classes)
    assert "__version__" in names and isinstance(lzsspack.__version__, str)
    for name, node in functions.items():
        parameters = inspect.signature(getattr(lzsspack, name)).parameters
        arguments = node.args.args + node.args.kwonlyargs
        assert [arg.arg for arg in arguments] == list(parameters), name
        keyword_only = [arg.arg for arg in node.args.kwonlyargs]
        assert keyword_only == [
            p.name for p in parameters.values() if p.kind is inspect.Parameter.KEYWORD_ONLY
        ], name
        defaults = [ast.literal_eval(d) for d in node.args.defaults + node.args.kw_defaults]
        assert defaults == [
            p.default for p in parameters.values() if p.default is not inspect.Parameter.empty
        ], name
    for name, node in classes.items():
        # A NamedTuple is a tuple when it runs.
        bases = [ast.unparse(base).rsplit(".", 1)[-1] for base in node.bases]
        bases = ["tuple" if base == "NamedTuple" else base for base in bases]
        assert bases == [getattr(lzsspack, name).__base__.__name__], name
