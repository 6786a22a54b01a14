#!/usr/bin/env bash
# Installs the project from BUILD_DIR into a temporary prefix, then builds and
# runs the consumer against it, and once more from the source tree.
# Usage: run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
test -x "$work/prefix/bin/lzsspack"
cmake -S "$source/tests/consumer" -B "$work/installed" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/installed" > /dev/null
"$work/installed/consumer"

cmake -S "$source/tests/consumer" -B "$work/subdir" -DLZSS_SOURCE_DIR="$source" > /dev/null
# Added as a subdirectory, the project builds neither its tests nor its
# benchmarks unless asked: its users need no GoogleTest.
for part in tests bench fuzz; do
  if [ -e "$work/subdir/lzss/$part" ]; then echo "the subdirectory build has $part"; exit 1; fi
done
cmake --build "$work/subdir" > /dev/null
"$work/subdir/consumer"
