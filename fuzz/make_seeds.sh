#!/usr/bin/env bash
# Writes a small seed corpus into DIR: short texts and runs, and packed
# streams (with and without a pad byte) that exercise literals, pairs,
# overlapping copies and copies from the initial zeros.
set -eu
dir=${1:?usage: make_seeds.sh DIR}
mkdir -p "$dir"
n=0
seed() { printf "$1" > "$dir/seed-$n"; n=$((n + 1)); }
seed ''
seed 'A'
seed 'abc'
seed 'abcabcabcabc'
seed 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'
seed 'The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog. '
seed '\x01\x61\x00\x60'
seed '\x00\xee\xff'
seed '\x07\x41\x42\x43\xff\xff'
seed '\x00\x34\x12'
seed '\xff\x31\x32\x33\x34\x35\x36\x37\x38\x09'
seed '\x03\x61\x62\x03'
seed '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
seed '\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff'
