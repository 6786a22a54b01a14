#!/usr/bin/env bash
# Checks the run paths of the tool and the library, as built and as
# installed: every entry must be absolute or start at $ORIGIN. An empty or
# relative entry makes the dynamic loader look in whatever folder the program
# is run from, where anyone may have put a libc.so.6.
# Usage: run_paths.sh READELF BUILD_DIR FILE...
set -euo pipefail
readelf=$1
build=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
files=("$@")
for file in "$work"/prefix/bin/lzsspack* "$work"/prefix/lib*/liblzss.so*; do
  if [ -f "$file" ] && [ ! -L "$file" ]; then files+=("$file"); fi
done

status=0
for file in "${files[@]}"; do
  # "Library runpath: [a:b]" or "Library rpath: [...]", one line per tag.
  paths=$("$readelf" -d "$file" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p')
  echo "${file#"$work/"}: ${paths:-no run path}"
  [ -n "$paths" ] || continue
  awk -F: -v file="$file" '
    $0 == "" { print file ": an empty run path"; bad = 1; next }
    {
      for (i = 1; i <= NF; i++) {
        if ($i !~ /^\// && $i !~ /^\$ORIGIN(\/|$)/ && $i !~ /^\$\{ORIGIN\}(\/|$)/) {
          print file ": run path entry " i " (\"" $i "\") is empty or relative"
          bad = 1
        }
      }
    }
    END { exit bad }' <<< "$paths" || status=1
done
exit $status
