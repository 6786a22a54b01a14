#!/usr/bin/env bash
# Times packing many small files: lzsspack -m on COUNT files of SIZE bytes
# (1,000 of 16 KiB by default) against a shell loop of one three-argument
# run per file, and against gzip -k and zstd (-q, keeping the inputs) on the
# same files, best of ROUNDS rounds each. Then checks that every -m output
# is byte for byte the one its own run wrote.
# Usage: bench/many_files.sh [BUILD_DIR] [ROUNDS] [COUNT] [SIZE]
set -eu
build=${1:-build}
rounds=${2:-3}
count=${3:-1000}
size=${4:-16384}
tool=$(realpath "$build/lzsspack")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$tool" ] || { echo "build the tool first: cmake -S . -B $build && cmake --build $build" >&2; exit 1; }
for t in gzip zstd; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done

# Files that pack as game data does: text and tables, each its own bytes.
mkdir "$work/in"
for ((i = 0; i < count; i++)); do
  { seq "$i" 7 $((i + 40000)) | tr '\n' ' '; head -c 4096 /dev/urandom; } | head -c "$size" \
    > "$work/in/f$i.bin"
done
files=("$work"/in/*.bin)

best=()
# timed NAME COMMAND...: the best wall time of ROUNDS runs, outputs removed
# before each.
timed() {
  local name=$1 best_time=""
  shift
  for ((r = 0; r < rounds; r++)); do
    rm -f "$work"/in/*.lzss "$work"/in/*.gz "$work"/in/*.zst
    local start=$EPOCHREALTIME
    "$@"
    local seconds
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best_time" ] || awk -v a="$seconds" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
      best_time=$seconds
    fi
  done
  best+=("$(printf '%-36s %8s s' "$name" "$best_time")")
}

loop() {
  for f in "${files[@]}"; do "$tool" lzss "$f" "$f.lzss"; done
  mkdir -p "$work/alone" && cp "$work"/in/*.lzss "$work/alone/"
}
timed "shell loop of lzsspack lzss IN OUT" loop
timed "lzsspack -m lzss (every core)" "$tool" -m -- lzss "${files[@]}"
timed "lzsspack -m -T1 lzss" "$tool" -m -T1 -- lzss "${files[@]}"
timed "gzip -k" gzip -k "${files[@]}"
timed "zstd -q (keeps inputs)" zstd -q "${files[@]}"
timed "zstd -q -T0 (keeps inputs)" zstd -q -T0 "${files[@]}"

"$tool" -m -- lzss "${files[@]}"
for f in "${files[@]}"; do
  cmp -s "$f.lzss" "$work/alone/$(basename "$f").lzss" || { echo "$f: -m differs from its own run" >&2; exit 1; }
done
echo "$count files of $size bytes, best of $rounds, on $(nproc) cores:"
printf '%s\n' "${best[@]}"
echo "every -m output is the bytes of its own run"
