#!/usr/bin/env bash
# Runs each fuzz target for SECONDS, starting from the checked-in corpus and
# the saved findings; fails on any finding. Findings are kept in
# BUILD_DIR/fuzz-findings; copy one into fuzz/regressions to make it a test.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
# Every fuzz target the build made, so that a new one is fuzzed too.
targets=()
for program in "$build"/fuzz/fuzz_*; do
  if [ -f "$program" ] && [ -x "$program" ]; then targets+=("$(basename "$program")"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz: build with -DLZSS_BUILD_FUZZ=ON first"
  exit 1
fi
for target in "${targets[@]}"; do
  # The fuzzer adds what it learns to its first folder, a scratch copy.
  mkdir -p "$work/$target"
  cp "$here"/corpus/* "$work/$target/"
  echo "-- $target for ${seconds}s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/$target" "$here/regressions" \
    > "$work/$target.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Done ' "$work/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$work/$target.log"
    echo "$target found a fault (exit $status); the input is kept in $findings:"
    ls -l "$findings"
    exit 1
  fi
done
