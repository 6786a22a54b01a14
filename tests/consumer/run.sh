#!/usr/bin/env bash
# Installs the project from BUILD_DIR into a temporary prefix, checks that
# only the public headers came with it, then builds and runs the consumer
# against it, and once more from the source tree (add_subdirectory), where
# the defaults must build and install nothing but the library. Last, a
# configure that finds no GoogleTest must succeed with the tests off, and
# say so.
# Usage: run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
test -x "$work/prefix/bin/lzsspack"
headers=$(cd "$work/prefix/include" && find . -type f | sort | tr '\n' ' ')
if [ "$headers" != "./lzss/export.h ./lzss/lzss.h ./lzss/lzss.hpp ./lzss/version.h " ]; then
  echo "installed headers: $headers"
  exit 1
fi
cmake -S "$source/tests/consumer" -B "$work/installed" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/installed" > /dev/null
"$work/installed/consumer"
# A project in C alone links the C interface through the same package.
mkdir "$work/c-src"
cat > "$work/c-src/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.25)
project(lzss_c_consumer LANGUAGES C)
find_package(lzss CONFIG REQUIRED)
add_executable(c_consumer main.c)
target_link_libraries(c_consumer PRIVATE lzss::lzss)
EOF
cat > "$work/c-src/main.c" << 'EOF'
#include <string.h>
#include <lzss/lzss.h>
int main(void) {
    static const char text[] = "abcabcabcabcabcabcabcabcabcabc";
    unsigned char out[64];
    size_t size = 0;
    if (lzss_pack(text, strlen(text), out, sizeof out, &size, LZSS_BARE, 0) != LZSS_OK) return 1;
    return size > 0 && size < strlen(text) ? 0 : 1;
}
EOF
cmake -S "$work/c-src" -B "$work/c-installed" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/c-installed" > /dev/null
"$work/c-installed/c_consumer"

cmake -S "$source/tests/consumer" -B "$work/subdir" -DLZSS_SOURCE_DIR="$source" > /dev/null
# Added as a subdirectory, the project builds neither its tool nor its tests
# nor its benchmarks unless asked: its users need no GoogleTest.
for part in tests bench fuzz src/cli; do
  if [ -e "$work/subdir/lzss/$part" ]; then echo "the subdirectory build has $part"; exit 1; fi
done
cmake --build "$work/subdir" > /dev/null
"$work/subdir/consumer"
if [ -e "$work/subdir/lzss/lzsspack" ]; then echo "the subdirectory build made the tool"; exit 1; fi
# Nor does it install anything into the parent's install.
cmake --install "$work/subdir" --prefix "$work/subdir-prefix" > /dev/null
if [ -e "$work/subdir-prefix" ] && [ -n "$(find "$work/subdir-prefix" -type f)" ]; then
  echo "the subdirectory build installed:"; find "$work/subdir-prefix" -type f; exit 1
fi

# A plain configure is the tool and the library: no tests, even where
# GoogleTest is installed.
cmake -S "$source" -B "$work/plain" -DLZSS_BUILD_BENCH=OFF > "$work/plain.log" ||
  { cat "$work/plain.log"; exit 1; }
if [ -e "$work/plain/tests" ]; then echo "a plain configure set up the tests"; exit 1; fi
# Asked for, they are required.
if cmake -S "$source" -B "$work/no-gtest-asked" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DLZSS_GTEST_SOURCE_DIR="$work/none" -DLZSS_BUILD_TESTS=ON > "$work/asked.log" 2>&1; then
  echo "a configure that asked for the tests succeeded without GoogleTest"; exit 1
fi
echo "consumer: ok"
