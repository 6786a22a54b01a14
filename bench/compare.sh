#!/usr/bin/env bash
# Times lzsspack against gzip -6, pigz -6, lz4 and zstd -1 on the same files,
# in alternating rounds, and prints throughput, compression ratio, peak
# memory and the cores a run kept busy (its CPU time over its wall time),
# then lzsspack's speed as a multiple of gzip's. The shortest-stream mode
# (lzsspack --best) is timed on one thread and by default beside the other
# formats' strongest levels: gzip -9, lz4 -12 and zstd -19. Last come the
# small files (build/corpus/small), whose sizes alone are compared.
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
tools="lzsspack lzsspack-t1 lzsspack-2c best best-t1 gzip pigz pigz-2c lz4 zstd gzip-9 lz4-12 zstd-19"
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
    rm -f "$work"/l*.lz "$work"/l.out "$work"/b.lz "$work"/x*.lz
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
    run best.pack /dev/null /dev/null "$tool" --best lzss "$path" "$work/x.lz"
    run best-t1.pack /dev/null /dev/null env LZSSPACK_THREADS=1 "$tool" --best lzss "$path" "$work/x1.lz"
    run gzip-9.pack "$path" "$work/g9.gz" gzip -9 -c
    run lz4-12.pack "$path" "$work/z12.lz4" lz4 -12 -c
    run zstd-19.pack "$path" "$work/s19.zst" zstd -19 -c -q
    if [ -n "$baseline" ]; then
      run baseline.pack /dev/null /dev/null "$baseline" lzss "$path" "$work/b.lz"
    fi
  done
  cmp -s "$path" "$work/l.out" || { echo "lzsspack round trip failed on $file" >&2; exit 1; }
  for other in l1 l2 ${baseline:+b}; do
    cmp -s "$work/l.lz" "$work/$other.lz" || { echo "lzsspack streams differ on $file" >&2; exit 1; }
  done
  # The shortest stream: the same on one thread and on all, unpacked by the
  # tool to the input, and never longer than the standard one.
  cmp -s "$work/x.lz" "$work/x1.lz" || { echo "shortest streams differ on $file" >&2; exit 1; }
  "$tool" unlzss "$work/x.lz" "$work/x.out"
  cmp -s "$path" "$work/x.out" || { echo "shortest stream round trip failed on $file" >&2; exit 1; }
  [ "$(stat -c %s "$work/x.lz")" -le "$(stat -c %s "$work/l.lz")" ] ||
    { echo "shortest stream longer than the standard one on $file" >&2; exit 1; }
  for t in $tools; do
    case $t in
      lzsspack*|baseline) packed=$work/l.lz ;; gzip) packed=$work/g.gz ;; pigz*) packed=$work/p.gz ;;
      lz4) packed=$work/z.lz4 ;; zstd) packed=$work/s.zst ;; best*) packed=$work/x.lz ;;
      gzip-9) packed=$work/g9.gz ;; lz4-12) packed=$work/z12.lz4 ;; zstd-19) packed=$work/s19.zst ;;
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
echo
echo "the shortest stream beside the standard one: size (best / standard) and one-thread speed:"
awk '$2 == "lzsspack-t1" { s[$1] = $3 } $2 == "best-t1" { b[$1] = $3 }
     END { for (f in b) printf "  %-12s one thread %.2fx the standard packer'"'"'s speed\n", f, s[f] / b[f] }' \
  "$work/best" | sort

# Small files: sizes only, each file packed once by each tool.
echo
printf '%-22s %8s %9s %9s %7s %8s %8s %8s\n' file bytes standard best saved gzip-9 lz4-12 zstd-19
tot_in=0 tot_std=0 tot_best=0 tot_g=0 tot_l=0 tot_z=0
for path in "$corpus"/small/*; do
  "$tool" lzss "$path" "$work/small.lz"
  "$tool" --best lzss "$path" "$work/small.best"
  "$tool" unlzss "$work/small.best" "$work/small.out"
  cmp -s "$path" "$work/small.out" || { echo "shortest stream round trip failed on $path" >&2; exit 1; }
  in=$(stat -c %s "$path") std=$(stat -c %s "$work/small.lz") b=$(stat -c %s "$work/small.best")
  [ "$b" -le "$std" ] || { echo "shortest stream longer than the standard one on $path" >&2; exit 1; }
  g=$(gzip -9 -c "$path" | wc -c) l=$(lz4 -12 -c "$path" | wc -c) z=$(zstd -19 -c -q "$path" | wc -c)
  printf '%-22s %8d %9d %9d %6.2f%% %8d %8d %8d\n' "$(basename "$path")" "$in" "$std" "$b" \
    "$(echo "100 * ($std - $b) / $std" | bc -l)" "$g" "$l" "$z"
  tot_in=$((tot_in + in)) tot_std=$((tot_std + std)) tot_best=$((tot_best + b))
  tot_g=$((tot_g + g)) tot_l=$((tot_l + l)) tot_z=$((tot_z + z))
done
printf '%-22s %8d %9d %9d %6.2f%% %8d %8d %8d\n' total "$tot_in" "$tot_std" "$tot_best" \
  "$(echo "100 * ($tot_std - $tot_best) / $tot_std" | bc -l)" "$tot_g" "$tot_l" "$tot_z"
