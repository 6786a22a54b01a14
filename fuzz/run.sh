#!/usr/bin/env bash
# Runs each fuzz target for SECONDS on the seed corpus; fails on any finding.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make_seeds.sh" "$work/seeds"
for target in fuzz_decode fuzz_roundtrip fuzz_threads; do
  mkdir -p "$work/$target"
  echo "-- $target for ${seconds}s"
  # Findings are written to the work folder; the exit status reports them.
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" "$work/seeds" > "$work/$target.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Done ' "$work/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$work/$target.log"
    echo "$target found a fault (exit $status)"
    exit 1
  fi
done
