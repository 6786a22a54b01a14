#!/usr/bin/env bash
# Installs the project from BUILD_DIR into a temporary prefix, builds a C99
# program against it with pkg-config's flags alone (plain, and --static),
# checks that it linked the kind of library the build made (and that the
# header compiles as C++98 too), and compares
# its packings, in memory and streamed, with the installed tool's: 100 MB
# streamed in under 16 MB of memory. Then it runs out of memory for real,
# under a cap on its address space.
# Usage: run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
pc=$(find "$work/prefix" -name lzss.pc)
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$(dirname "$pc")
export LD_LIBRARY_PATH=$libdir
tool=$work/prefix/bin/lzsspack
cc=${CC:-cc}

# Plain for the program under test; the --static line must link as well.
read -ra flags <<< "$(pkg-config --cflags --libs lzss)"
read -ra static_flags <<< "$(pkg-config --static --cflags --libs lzss)"
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$source/tests/c_consumer/main.c" "${flags[@]}" \
  -o "$work/c_consumer"
"$cc" -std=c99 "$source/tests/c_consumer/main.c" "${static_flags[@]}" -o "$work/c_consumer_static"
# The header is for any C or C++ compiler: also one before C++11.
cxx=${CXX:-c++}
printf '#include <lzss/lzss.h>\nint main() { return lzss_version_number() > 0 ? 0 : 1; }\n' \
  > "$work/old.cpp"
"$cxx" -std=c++98 -pedantic -Wall -Wextra -Werror -c "$work/old.cpp" \
  $(pkg-config --cflags lzss) -o "$work/old.o"

# A shared object of one's own (a plugin, a binding) may hold the library,
# static or not.
printf '#include <lzss/lzss.h>\nint plug(void) { return lzss_version_number(); }\n' > "$work/plug.c"
"$cc" -shared -fPIC "$work/plug.c" "${flags[@]}" -o "$work/libplug.so"

# Read whole before matching: grep -q ending early would cut ldd off with
# SIGPIPE, which pipefail reports as a failed check.
libraries=$(ldd "$work/c_consumer")
if compgen -G "$libdir/liblzss.so*" > /dev/null; then
  grep -qF "$libdir/liblzss.so" <<< "$libraries" ||
    { echo "not linked to liblzss.so:"; echo "$libraries"; exit 1; }
  echo "c_consumer: shared library"
else
  if grep -q liblzss <<< "$libraries"; then echo "liblzss linked dynamically:"; echo "$libraries"; exit 1; fi
  echo "c_consumer: static library"
fi

mkdir "$work/in"
: > "$work/in/empty"
printf 'ab' > "$work/in/ab"
printf 'abc' > "$work/in/abc"
head -c 18 /dev/zero > "$work/in/zeros"
"$work/c_consumer" generate 65536 1 "$work/in/words-64k"
"$work/c_consumer" generate 300001 2 "$work/in/words-300k"

for input in "$work"/in/*; do
  name=$(basename "$input")
  # Each program writes into its own folder, so that both are compared.
  mkdir "$work/$name" "$work/$name.static"
  "$work/c_consumer" pack "$input" "$work/$name"
  "$work/c_consumer_static" pack "$input" "$work/$name.static"
  for word in lzss lzssE encode1 encode1E encode encodeE; do
    # The large inputs overflow the headers; the tool warns about it.
    "$tool" "$word" "$input" "$work/$name/$word.tool" 2> /dev/null
    cmp "$work/$name/$word" "$work/$name/$word.tool"
    cmp "$work/$name.static/$word" "$work/$name/$word.tool"
  done
done
# Streamed, from bytes made as they are read, each packing and back.
for program in c_consumer c_consumer_static; do
  for word in lzss lzssE encode1 encode1E encode encodeE; do
    for threads in 1 0; do
      "$work/$program" stream "$word" "$threads" 300001 3 "$work/streamed"
      "$work/c_consumer" generate 300001 3 - | "$tool" "$word" - "$work/streamed.tool" 2> /dev/null
      cmp "$work/streamed" "$work/streamed.tool"
    done
  done
done
# 100 MB, on one thread and on every core: the program checks its own peak
# memory, and its bytes must be the tool's.
"$work/c_consumer" generate 100000000 7 - | "$tool" encodeE - "$work/large.tool" 2> /dev/null
for threads in 1 0; do
  "$work/c_consumer" stream encodeE "$threads" 100000000 7 "$work/large"
  cmp "$work/large" "$work/large.tool"
done
rm -f "$work/large" "$work/large.tool"

"$work/c_consumer" memory-limit
echo "c_consumer: ok"
