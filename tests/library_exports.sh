#!/usr/bin/env bash
# Checks that a shared liblzss exports exactly its public API: every
# function lzss.h declares with LZSS_API, and nothing else (the C++
# interface is written over the C one in lzss.hpp, so it adds no symbol).
# Usage: library_exports.sh NM LIBRARY HEADER
set -euo pipefail
nm=$1
library=$2
header=$3

# "ADDRESS TYPE NAME", the name demangled and possibly with blanks in it.
exported=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9A-Fa-f]* *[A-Za-z] //' | sort)
# The declarations span lines; the name is what stands before the first "(".
declared=$(tr '\n' ' ' < "$header" | grep -oE 'LZSS_API [^;(]*\(' |
  sed -E 's/\($//; s/.*[ *]//' | sort)
echo "exported:"
echo "$exported"
if [ "$exported" != "$declared" ]; then
  echo "declared in lzss.h:"
  echo "$declared"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
test "$(wc -l <<< "$declared")" -ge 17
