#!/usr/bin/env bash
# Times lzsspack against gzip -6, pigz -6, lz4 and zstd -1 on the same files,
# in alternating rounds, and prints throughput, compression ratio, peak
# memory and the cores a run kept busy (its CPU time over its wall time),
# then lzsspack's speed as a multiple of gzip's.
#
# lzsspack is timed three ways: by default (on as many threads as the
# machine has cores, where it judges they gain), with LZSSPACK_THREADS=1
# (the single-thread packer), and by default on two cores (taskset -c 0,1),
# beside pigz on the same two cores. With LZSS_BASELINE=/path/to/an/older/
# lzsspack, that binary is timed too, single-threaded, for a before-and-
# after comparison. The corpus is bench/make_corpus.sh's, of
# LZSS_CORPUS_SIZE bytes a file (8 MB by default), in LZSS_CORPUS.
# Usage: bench/compare.sh [BUILD_DIR] [ROUNDS]
set -eu
build=${1:-build}
rounds=${2:-5}
tool=$build/lzsspack
baseline=${LZSS_BASELINE:-}
size_wanted=${LZSS_CORPUS_SIZE:-8000000}
corpus=${LZSS_CORPUS:-$build/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$tool" ] || { echo "build the tool first: cmake -S . -B $build && cmake --build $build" >&2; exit 1; }
for t in gzip pigz lz4 zstd bc taskset /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done
"$(dirname "$0")/make_corpus.sh" "$corpus" "$size_wanted" >/dev/null

# run NAME INPUT OUTPUT COMMAND...: one timed run; records seconds, peak KB
# and CPU seconds.
run() {
  local name=$1 in=$2 out=$3
  shift 3
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" < "$in" > "$out"
  end=$EPOCHREALTIME
  read -r rss user sys < "$work/rss"
  echo "$name $(echo "$end - $start" | bc -l) $rss $(echo "$user + $sys" | bc -l)" >> "$work/times"
}

two_cores="taskset -c 0,1"
echo "cores: $(nproc) usable; lzsspack packs on up to $(nproc) threads by default, on up to 2"
echo "under '$two_cores', and on one where it judges threads would not gain; 'cores' is"
echo "the best round's CPU time over its wall time"
echo
printf '%-10s %-14s %10s %10s %8s %9s %6s\n' file tool 'pack MB/s' 'unpk MB/s' ratio 'peak KB' cores
tools="lzsspack lzsspack-t1 lzsspack-2c gzip pigz pigz-2c lz4 zstd"
[ -n "$baseline" ] && tools="$tools baseline"
for name in text exec headers sorted counters64 counters32; do
  path=$corpus/$name.bin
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
    cores=$(awk -v n="$t.pack" '$1 == n { if (m == "" || $2 < m) { m = $2; c = $4 / $2 } } END { print c }' "$work/times")
    u=$(awk -v n="$t.unpack" '$1 == n { if (m == "" || $2 < m) m = $2 } END { print m }' "$work/times")
    rss=$(awk -v n="$t." 'index($1, n) == 1 { if ($3 > m) m = $3 } END { print m }' "$work/times")
    unpack=$([ -n "$u" ] && printf '%10.1f' "$(echo "$size / $u / 1000000" | bc -l)" || printf '%10s' -)
    printf '%-10s %-14s %10.1f %s %8.3f %9d %6.1f\n' "$file" "$t" "$(echo "$size / $p / 1000000" | bc -l)" \
      "$unpack" "$(echo "$(stat -c %s "$packed") / $size" | bc -l)" "$rss" "$cores"
    echo "$file $t $p ${u:--} $cores" >> "$work/best"
  done
done

echo
echo "lzsspack speed as a multiple of gzip's (pack vs gzip -6, unpack vs gzip -d), with the"
echo "cores its default runs kept busy, and its default speed over its one-thread speed:"
awk '$2 == "gzip" { gp[$1] = $3; gu[$1] = $4 }
     $2 ~ /^lzsspack/ || $2 == "baseline" {
       t[$1, $2] = $3; c[$1, $2] = $5; if ($4 != "-") u[$1] = $4; files[$1] = 1
     }
     END {
       for (f in files)
         printf "  %-10s pack %.2fx (%d threads, %.1f cores), %.2fx (1 thread), %.2fx (2 cores, %.1f)%s; " \
                "default/1 thread %.2fx, 2 cores/1 thread %.2fx; unpack %.2fx\n",
           f, gp[f] / t[f, "lzsspack"], threads, c[f, "lzsspack"], gp[f] / t[f, "lzsspack-t1"],
           gp[f] / t[f, "lzsspack-2c"], c[f, "lzsspack-2c"],
           ((f, "baseline") in t) ? sprintf(", baseline %.2fx", gp[f] / t[f, "baseline"]) : "",
           t[f, "lzsspack-t1"] / t[f, "lzsspack"], t[f, "lzsspack-t1"] / t[f, "lzsspack-2c"], gu[f] / u[f]
     }' threads="$(nproc)" "$work/best" | sort
