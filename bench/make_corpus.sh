#!/usr/bin/env bash
# Builds the benchmark corpus, SIZE bytes each (default 8 MB): from files
# this machine ships, text (unpacked changelogs and documentation),
# executables and C headers; made from seeds, sorted data, where the trees
# grow the longest chains: 64- and 32-bit big-endian counters and sorted
# decimal lines; and a folder of small files, some made from seeds.
# Usage: bench/make_corpus.sh DIR [SIZE]
set -eu  # no pipefail: head closes the pipes it has read enough of
dir=${1:?usage: make_corpus.sh DIR [SIZE]}
size=${2:-8000000}
mkdir -p "$dir"

take() { head -c "$size" > "$1.tmp" || true; mv "$1.tmp" "$1"; }

if [ ! -s "$dir/text.bin" ]; then
  { find /usr/share/doc -name 'changelog*.gz' -print0 | sort -z | xargs -0 zcat 2>/dev/null
    find /usr/share/doc -type f \( -name 'README*' -o -name 'NEWS*' -o -name 'copyright' \) \
      ! -name '*.gz' -print0 | sort -z | xargs -0 cat 2>/dev/null; } | take "$dir/text.bin"
fi
if [ ! -s "$dir/exec.bin" ]; then
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -print0 | sort -z |
    xargs -0 cat 2>/dev/null | take "$dir/exec.bin"
fi
if [ ! -s "$dir/headers.bin" ]; then
  find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | take "$dir/headers.bin"
fi

# Sorted data, each file from a seed of its own (Python's random gives the
# same numbers everywhere): counters from a random start, and zero-padded
# numbers one a line, each 1 to 3 above the one before.
sorted_data() {
  /usr/bin/python3 - "$1" "$size" <<'PYTHON'
import random
import sys

kind, size = sys.argv[1], int(sys.argv[2])
if kind == "sorted":
    rng = random.Random(3)
    n = rng.randrange(10**6)
    lines = []
    total = 0
    while total < size:
        lines.append(b"%08d\n" % n)
        total += 9
        n += rng.randint(1, 3)
    data = b"".join(lines)
else:
    width = 8 if kind == "counters64" else 4
    rng = random.Random(width)
    start = rng.getrandbits(40 if width == 8 else 8)
    data = b"".join((start + i).to_bytes(width, "big") for i in range(-(-size // width)))
sys.stdout.buffer.write(data[:size])
PYTHON
}
for name in counters64 counters32 sorted; do
  if [ ! -s "$dir/$name.bin" ]; then
    sorted_data "$name" > "$dir/$name.bin.tmp"
    mv "$dir/$name.bin.tmp" "$dir/$name.bin"
  fi
done
# Small files of the kinds that are packed for programs with little room:
# tables, tile graphics, a level map, text strings, licences and machine
# code, 0.2 to 64 KB each. Made from seeds (the same bytes every time) and
# from files the machine ships.
small=$dir/small
if [ ! -d "$small" ]; then
  mkdir -p "$small.tmp"
  cp /usr/share/common-licenses/Apache-2.0 "$small.tmp/licence-apache.txt"
  cp /usr/share/common-licenses/BSD "$small.tmp/licence-bsd.txt"
  head -c 35000 /usr/share/common-licenses/GPL-3 > "$small.tmp/licence-gpl.txt"
  strings -n 6 /usr/bin/gzip | head -c 16384 > "$small.tmp/strings.txt"
  # 64 KB from the middle of an executable: code, not headers.
  tail -c +262145 /usr/bin/bash | head -c 65536 > "$small.tmp/code.bin"
  /usr/bin/python3 - "$small.tmp" <<'PY'
import math, random, struct, sys
d = sys.argv[1]
rng = random.Random(20)
def bits(n):
    return rng.getrandbits(n)
# A sine table and a table of 16-byte records (id, flags, coordinates, name).
open(d + "/table-sine.bin", "wb").write(b"".join(
    struct.pack("<h", round(32767 * math.sin(2 * math.pi * i / 1024))) for i in range(1024)))
names = [b"GOBLIN", b"ORC", b"BAT", b"SLIME", b"KNIGHT", b"ARCHER", b"DRAGON", b"GHOST"]
records = b""
for i in range(400):
    name = names[bits(3)]
    records += struct.pack("<HBBhh", i, bits(2) << 4, bits(3), bits(8) * 4, bits(7) * 8)
    records += name.ljust(8, b"\0")
open(d + "/table-records.bin", "wb").write(records)
# 4-bit tile graphics: 256 tiles of 8x8 pixels (32 bytes), drawn from a few
# shapes in a few colours, flipped and shifted, as tile sets are.
shapes = [[bits(1) for _ in range(64)] for _ in range(12)]
tiles = b""
for t in range(256):
    shape = shapes[bits(4) % 12]
    fg, bg = bits(4), bits(4) if bits(2) == 0 else 0
    flip = bits(1)
    px = [fg if shape[(y * 8 + (7 - x if flip else x))] else bg for y in range(8) for x in range(8)]
    tiles += bytes(px[i] << 4 | px[i + 1] for i in range(0, 64, 2))
open(d + "/tiles.bin", "wb").write(tiles)
# A 128x64 level map of tile numbers: ground, platforms, runs of sky, a few
# objects, and rows that repeat.
rows = []
for y in range(64):
    if y > 0 and bits(2) == 0:
        rows.append(rows[-1])
        continue
    row = bytearray(128)
    for x in range(128):
        row[x] = 0 if y < 40 else (1 + bits(1) if y < 56 else 3)
    for _ in range(bits(3)):
        x0, w = bits(7), 2 + bits(4)
        for x in range(x0, min(128, x0 + w)):
            row[x] = 4 + bits(1)
    if bits(1):
        row[bits(7)] = 8 + bits(3)
    rows.append(bytes(row))
open(d + "/map.bin", "wb").write(b"".join(rows))
PY
  mv "$small.tmp" "$small"
fi
ls -l "$dir"
