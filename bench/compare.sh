#!/usr/bin/env bash
# Times lzsspack against gzip -6, lz4 and zstd -1 on the same files, in
# alternating rounds, and prints throughput, compression ratio and peak
# memory, then lzsspack's speed as a multiple of gzip's.
# Usage: bench/compare.sh [BUILD_DIR] [ROUNDS]
set -eu
build=${1:-build}
rounds=${2:-5}
tool=$build/lzsspack
corpus=${LZSS_CORPUS:-$build/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$tool" ] || { echo "build the tool first: cmake -S . -B $build && cmake --build $build" >&2; exit 1; }
"$(dirname "$0")/make_corpus.sh" "$corpus" >/dev/null

# run NAME INPUT OUTPUT COMMAND...: one timed run; records seconds and peak KB.
run() {
  local name=$1 in=$2 out=$3
  shift 3
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" < "$in" > "$out"
  end=$EPOCHREALTIME
  echo "$name $(echo "$end - $start" | bc -l) $(cat "$work/rss")" >> "$work/times"
}

# The tool takes paths, not standard streams.
lzsspack_pack() { "$tool" lzss "$1" "$2"; }

printf '%-8s %-10s %10s %10s %8s %9s\n' file tool 'pack MB/s' 'unpk MB/s' ratio 'peak KB'
for path in "$corpus"/text.bin "$corpus"/exec.bin "$corpus"/headers.bin "$corpus"/sorted.bin; do
  file=$(basename "$path" .bin)
  size=$(stat -c %s "$path")
  : > "$work/times"
  for _ in $(seq "$rounds"); do
    run lzsspack.pack /dev/null /dev/null "$tool" lzss "$path" "$work/l.lz"
    run lzsspack.unpack /dev/null /dev/null "$tool" unlzss "$work/l.lz" "$work/l.out"
    run gzip.pack "$path" "$work/g.gz" gzip -6 -c
    run gzip.unpack "$work/g.gz" "$work/g.out" gzip -d -c
    run lz4.pack "$path" "$work/z.lz4" lz4 -1 -c
    run lz4.unpack "$work/z.lz4" "$work/z.out" lz4 -d -c
    run zstd.pack "$path" "$work/s.zst" zstd -1 -c -q
    run zstd.unpack "$work/s.zst" "$work/s.out" zstd -d -c -q
  done
  cmp -s "$path" "$work/l.out" || { echo "lzsspack round trip failed on $file" >&2; exit 1; }
  for t in lzsspack gzip lz4 zstd; do
    case $t in lzsspack) packed=$work/l.lz ;; gzip) packed=$work/g.gz ;; lz4) packed=$work/z.lz4 ;; zstd) packed=$work/s.zst ;; esac
    # Best of the rounds: the least disturbed run.
    p=$(awk -v n="$t.pack" '$1 == n { if (m == "" || $2 < m) m = $2 } END { print m }' "$work/times")
    u=$(awk -v n="$t.unpack" '$1 == n { if (m == "" || $2 < m) m = $2 } END { print m }' "$work/times")
    rss=$(awk -v n="$t." 'index($1, n) == 1 { if ($3 > m) m = $3 } END { print m }' "$work/times")
    printf '%-8s %-10s %10.1f %10.1f %8.3f %9d\n' "$file" "$t" "$(echo "$size / $p / 1000000" | bc -l)" \
      "$(echo "$size / $u / 1000000" | bc -l)" "$(echo "$(stat -c %s "$packed") / $size" | bc -l)" "$rss"
    echo "$file $t $p $u" >> "$work/best"
  done
done

echo
echo "lzsspack speed as a multiple of gzip's (pack vs gzip -6, unpack vs gzip -d):"
awk '$2 == "lzsspack" { lp[$1] = $3; lu[$1] = $4 } $2 == "gzip" { gp[$1] = $3; gu[$1] = $4 }
     END { for (f in lp) printf "  %-8s pack %.2fx  unpack %.2fx\n", f, gp[f] / lp[f], gu[f] / lu[f] }' "$work/best" | sort
