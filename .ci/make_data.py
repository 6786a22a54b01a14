#!/usr/bin/env python3
"""The inputs CI's stages make from seeds, the same on every machine.

  make_data.py memcheck          300000 bytes on standard output for valgrind:
                                 repeats near and far, runs from a few byte
                                 values, and noise, as binary files have
  make_data.py embedded DIR      the tiny decoder's inputs in DIR: hand-made
                                 streams (NAME.stream, cut ones and pad bytes
                                 among them) and text.in for the tool to pack
  make_data.py vectors DIR       a C header on standard output with every
                                 DIR/*.stream and DIR/*.framed1/2 and the
                                 bytes of its .out next to it, as expected
"""
import glob
import os
import random
import sys


def memcheck():
    rng = random.Random(1)
    data = bytearray()
    while len(data) < 300000:
        kind = rng.random()
        if kind < 0.5 and data:
            distance = rng.randint(1, min(len(data), 6000))
            for _ in range(rng.randint(2, 40)):
                data.append(data[-distance])
        elif kind < 0.8:
            data += bytes(rng.choice(b"\x00\x01\x48\x89\xff") for _ in range(rng.randint(1, 24)))
        else:
            data += rng.randbytes(rng.randint(1, 32))
    sys.stdout.buffer.write(data[:300000])


def embedded(work):
    streams = {
        "abc": "07 61 62 63",
        "overlap": "01 61 00 60",
        "zeros": "00 EE FF",
        "wrapping": "07 41 42 43 FF FF",
        "cut_pair": "61 62 63",
        "cut_after_b0": "05 41 00 00 42 00",
        "pad_full_group": "FF 31 32 33 34 35 36 37 38 09",
        "pad_short_group": "03 61 62 03",
        "empty": "",
    }
    for name, listing in streams.items():
        with open(f"{work}/{name}.stream", "wb") as f:
            f.write(bytes.fromhex(listing))
    rng = random.Random(7)
    words = [b"packed", b"data", b"flash", b"sprite", b"level", b"tile", b"the", b"a", b"of"]
    text = bytearray()
    while len(text) < 1200:
        text += rng.choice(words) + (b" " if rng.random() < 0.8 else b"\n")
        if rng.random() < 0.05:
            text += bytes(rng.randrange(256) for _ in range(rng.randint(1, 20)))
    with open(f"{work}/text.in", "wb") as f:
        f.write(text[:1200])


def vectors(work):
    def array(name, data):
        body = ",".join(str(b) for b in data) or "0"
        return f"static const unsigned char {name}[] = {{{body}}};"

    entries = []
    largest = 0
    for path in sorted(glob.glob(f"{work}/*.stream") + glob.glob(f"{work}/*.framed?")):
        name = os.path.basename(path).replace(".", "_")
        framing = {"stream": 0, "framed1": 1, "framed2": 2}[path.rsplit(".", 1)[1]]
        data = open(path, "rb").read()
        expected = open(path + ".out", "rb").read()
        largest = max(largest, len(expected))
        print(array(f"{name}_file", data))
        print(array(f"{name}_expected", expected))
        entries.append(
            f'{{"{name}", {framing}, {name}_file, {len(data)}, {name}_expected, {len(expected)}}}'
        )
    print(f"#define BUFFER_SIZE {largest + 300}")
    print("struct vector { const char *name; int framing; const unsigned char *file; size_t file_size;"
          " const unsigned char *expected; size_t expected_size; };")
    print("static const struct vector vectors[] = {" + ",".join(entries) + "};")


if __name__ == "__main__":
    kinds = {"memcheck": (memcheck, 0), "embedded": (embedded, 1), "vectors": (vectors, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in kinds or len(sys.argv) != 2 + kinds[sys.argv[1]][1]:
        sys.exit("usage: make_data.py memcheck | embedded DIR | vectors DIR")
    kind, arguments = kinds[sys.argv[1]]
    kind(*sys.argv[2:])
