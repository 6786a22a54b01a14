#!/usr/bin/env bash
# Builds the benchmark corpus, SIZE bytes each (default 8 MB): from files
# this machine ships, text (unpacked changelogs and documentation),
# executables and C headers; made from seeds, sorted data, where the trees
# grow the longest chains: 64- and 32-bit big-endian counters and sorted
# decimal lines. Usage: bench/make_corpus.sh DIR [SIZE]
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
ls -l "$dir"
