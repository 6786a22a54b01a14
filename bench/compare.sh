#!/usr/bin/env bash
# Times lzsspack against gzip -6, pigz -6, lz4 and zstd -1 on the same files,
# in alternating rounds, and prints throughput, compression ratio and peak
# memory, then lzsspack's speed as a multiple of gzip's.
#
# lzsspack is timed three ways: by default (on as many threads as the
# machine has cores), with LZSSPACK_THREADS=1 (the single-thread packer), and
# by default on two cores (taskset -c 0,1), beside pigz on the same two
# cores. With LZSS_BASELINE=/path/to/an/older/lzsspack, that binary is timed
# too, single-threaded, for a before-and-after comparison.
# Usage: bench/compare.sh [BUILD_DIR] [ROUNDS]
set -eu
build=${1:-build}
rounds=${2:-5}
tool=$build/lzsspack
baseline=${LZSS_BASELINE:-}
corpus=${LZSS_CORPUS:-$build/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$tool" ] || { echo "build the tool first: cmake -S . -B $build && cmake --build $build" >&2; exit 1; }
for t in gzip pigz lz4 zstd bc taskset /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done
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

two_cores="taskset -c 0,1"
echo "cores: $(nproc) usable; lzsspack packs on $(nproc) threads by default, on 2 under '$two_cores'"
echo
printf '%-8s %-14s %10s %10s %8s %9s\n' file tool 'pack MB/s' 'unpk MB/s' ratio 'peak KB'
tools="lzsspack lzsspack-t1 lzsspack-2c gzip pigz pigz-2c lz4 zstd"
[ -n "$baseline" ] && tools="$tools baseline"
for path in "$corpus"/text.bin "$corpus"/exec.bin "$corpus"/headers.bin "$corpus"/sorted.bin; do
  file=$(basename "$path" .bin)
  size=$(stat -c %s "$path")
  : > "$work/times"
  for _ in $(seq "$rounds"); do
    # Every tool writes a new file, as the others do through the shell: over
    # an existing file, lzsspack would also wait for its bytes to reach the
    # disk before the rename.
    rm -f "$work"/l*.lz "$work"/l.out "$work"/b.lz
    run lzsspack.pack /dev/null /dev/null "$tool" lzss "$path" "$work/l.lz"
    run lzsspack.unpack /dev/null /dev/null "$tool" unlzss "$work/l.lz" "$work/l.out"
    run lzsspack-t1.pack /dev/null /dev/null env LZSSPACK_THREADS=1 "$tool" lzss "$path" "$work/l1.lz"
    run lzsspack-2c.pack /dev/null /dev/null $two_cores "$tool" lzss "$path" "$work/l2.lz"
    run gzip.pack "$path" "$work/g.gz" gzip -6 -c
    run gzip.unpack "$work/g.gz" "$work/g.out" gzip -d -c
    run pigz.pack "$path" "$work/p.gz" pigz -6 -c
    run pigz.unpack "$work/p.gz" "$work/p.out" pigz -d -c
    run pigz-2c.pack "$path" "$work/p2.gz" $two_cores pigz -6 -c
    run lz4.pack "$path" "$work/z.lz4" lz4 -1 -c
    run lz4.unpack "$work/z.lz4" "$work/z.out" lz4 -d -c
    run zstd.pack "$path" "$work/s.zst" zstd -1 -c -q
    run zstd.unpack "$work/s.zst" "$work/s.out" zstd -d -c -q
    if [ -n "$baseline" ]; then
      run baseline.pack /dev/null /dev/null "$baseline" lzss "$path" "$work/b.lz"
    fi
  done
  cmp -s "$path" "$work/l.out" || { echo "lzsspack round trip failed on $file" >&2; exit 1; }
  for other in l1 l2 ${baseline:+b}; do
    cmp -s "$work/l.lz" "$work/$other.lz" || { echo "lzsspack streams differ on $file" >&2; exit 1; }
  done
  for t in $tools; do
    case $t in
      lzsspack*|baseline) packed=$work/l.lz ;; gzip) packed=$work/g.gz ;; pigz*) packed=$work/p.gz ;;
      lz4) packed=$work/z.lz4 ;; zstd) packed=$work/s.zst ;;
    esac
    # Best of the rounds: the least disturbed run. Variants that only pack
    # show no unpacking figure.
    p=$(awk -v n="$t.pack" '$1 == n { if (m == "" || $2 < m) m = $2 } END { print m }' "$work/times")
    u=$(awk -v n="$t.unpack" '$1 == n { if (m == "" || $2 < m) m = $2 } END { print m }' "$work/times")
    rss=$(awk -v n="$t." 'index($1, n) == 1 { if ($3 > m) m = $3 } END { print m }' "$work/times")
    unpack=$([ -n "$u" ] && printf '%10.1f' "$(echo "$size / $u / 1000000" | bc -l)" || printf '%10s' -)
    printf '%-8s %-14s %10.1f %s %8.3f %9d\n' "$file" "$t" "$(echo "$size / $p / 1000000" | bc -l)" \
      "$unpack" "$(echo "$(stat -c %s "$packed") / $size" | bc -l)" "$rss"
    echo "$file $t $p ${u:--}" >> "$work/best"
  done
done

echo
echo "lzsspack speed as a multiple of gzip's (pack vs gzip -6, unpack vs gzip -d):"
awk '$2 == "gzip" { gp[$1] = $3; gu[$1] = $4 }
     $2 ~ /^lzsspack/ || $2 == "baseline" { t[$1, $2] = $3; if ($4 != "-") u[$1] = $4; files[$1] = 1 }
     END {
       for (f in files)
         printf "  %-8s pack %.2fx (%s threads), %.2fx (1 thread), %.2fx (2 cores)%s  unpack %.2fx\n",
           f, gp[f] / t[f, "lzsspack"], cores, gp[f] / t[f, "lzsspack-t1"], gp[f] / t[f, "lzsspack-2c"],
           ((f, "baseline") in t) ? sprintf(", baseline %.2fx", gp[f] / t[f, "baseline"]) : "",
           gu[f] / u[f]
     }' cores="$(nproc)" "$work/best" | sort
