"""The lzsspack module: the command line's bytes, round trips, framed
unpacking, the inputs it takes and the errors it raises."""

import array
import mmap
import random
import subprocess
import threading
import time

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


@pytest.mark.parametrize("name", INPUTS)
def test_round_trips(name):
    data = INPUTS[name]
    for _, framing, even in PACKINGS:
        assert lzsspack.unpack(lzsspack.pack(data, framing, even), framing) == data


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


def test_argument_errors():
    for framing in ("", "Bare", "encode1", "input size"):
        with pytest.raises(ValueError):
            lzsspack.pack(b"abc", framing)
        with pytest.raises(ValueError):
            lzsspack.unpack(b"abc", framing)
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
