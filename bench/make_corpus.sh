#!/usr/bin/env bash
# Builds the benchmark corpus from files this machine ships, SIZE bytes each
# (default 8 MB): text (unpacked changelogs and documentation), executables
# and C headers. Usage: bench/make_corpus.sh DIR [SIZE]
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
# Strings in sorted order make the trees degenerate into long chains: the
# slowest input this coder meets.
if [ ! -s "$dir/sorted.bin" ]; then
  seq -w 0 99999999 | head -c "$size" | take "$dir/sorted.bin"
fi
ls -l "$dir"
