#!/usr/bin/env bash
# Tests the release artifacts that packaging/release.sh made, as a user
# would use them:
# - the Debian package: lintian finds no error; unpacked with dpkg-deb -x,
#   its tool packs and unpacks, a C program builds against its pkg-config
#   file and gives the tool's bytes, a CMake project finds its package, and
#   its manual page and completion work;
# - the Windows zip: its lzsspack.exe (static, stripped) gives the native
#   tool's bytes under wine, and a C program built with MinGW against its
#   headers and import library runs with its liblzss.dll;
# - the source archive: the Python package builds and installs from it, and
#   from the source distribution made from it, each into a fresh virtual
#   environment of Debian's Python, and passes its tests there.
# Usage: packaging/check.sh [DIST_DIR]   (default: build-release/dist)
# Needs lintian, unzip, wine, g++-mingw-w64-x86-64-posix, cc, pkg-config,
# cmake, man, python3-venv, python3-dev, python3-setuptools, python3-wheel,
# python3-pytest, python3-mypy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/build-release/dist}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The release is what SHA256SUMS lists.
(cd "$dist" && sha256sum -c --quiet SHA256SUMS)
name=$(sed -n 's/^[0-9a-f]*  \(lzsspack-.*\)\.tar\.gz$/\1/p' "$dist/SHA256SUMS")
version=${name#lzsspack-}
archive=$dist/$name.tar.gz
zip=$dist/$name-win64.zip
deb=$dist/$(sed -n 's/^[0-9a-f]*  \(lzsspack_.*\.deb\)$/\1/p' "$dist/SHA256SUMS")

# has FOLDER PATH...: each path is in the folder.
has() {
  local folder=$1 path
  shift
  for path in "$@"; do
    compgen -G "$folder/$path" > /dev/null || { echo "no $path in $(basename "$folder")" >&2; exit 1; }
  done
}

echo "== source archive"
tar -xzf "$archive"
src=$work/$name
has "$src" LICENSE README.md CMakeLists.txt setup.py MANIFEST.in docs/lzsspack.1 \
  python/lzsspack/__main__.py

echo "== Debian package"
lintian --fail-on error "$deb" 2> /dev/null
dpkg-deb -x "$deb" deb
has deb usr/bin/lzsspack 'usr/lib/*/liblzss.a' usr/include/lzss/lzss.h usr/include/lzss/lzss.hpp \
  usr/include/lzss/export.h usr/include/lzss/version.h 'usr/lib/*/pkgconfig/lzss.pc' \
  'usr/lib/*/cmake/lzss/lzssConfig.cmake' usr/share/man/man1/lzsspack.1.gz \
  usr/share/bash-completion/completions/lzsspack usr/share/doc/lzsspack/copyright \
  usr/share/doc/lzsspack/changelog.gz usr/share/lzss/embed/lzss_tiny.h \
  usr/share/lzss/embed/lzss_tiny.c
grep -q 'Permission is hereby granted' deb/usr/share/doc/lzsspack/copyright
# The tiny decoder builds as its users build it: C89, no warnings.
cc -std=c89 -pedantic -Wall -Wextra -Werror -c deb/usr/share/lzss/embed/lzss_tiny.c \
  -o "$work/lzss_tiny.o"
tool=$work/deb/usr/bin/lzsspack
[ "$("$tool" --version)" = "lzsspack $version" ]

pc=$(ls deb/usr/lib/*/pkgconfig/lzss.pc)
read -ra flags <<< "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs lzss)"
cc -std=c99 -Wall -Wextra -Werror "$src/tests/c_consumer/main.c" "${flags[@]}" -o c_consumer
mkdir in
: > in/empty
printf 'ab' > in/ab
./c_consumer generate 70001 3 in/words-70k
./c_consumer generate 300001 2 in/words-300k
for input in in/*; do
  mkdir "native.${input#in/}"
  ./c_consumer pack "$input" "native.${input#in/}" > /dev/null
  for word in lzss lzssE encode1 encode1E encode encodeE; do
    # The large inputs overflow the headers; the tool warns about it.
    "$tool" "$word" "$input" "native.${input#in/}/$word.tool" 2> /dev/null
    cmp "native.${input#in/}/$word" "native.${input#in/}/$word.tool"
  done
  "$tool" decode1 "native.${input#in/}/encode1E" back
  cmp "$input" back
done
echo "its tool and a C program built with pkg-config give the same bytes"

cmake -S "$src/tests/consumer" -B cmake-consumer -DCMAKE_PREFIX_PATH="$work/deb/usr" > /dev/null
cmake --build cmake-consumer > /dev/null
cmake-consumer/consumer > /dev/null
echo "a CMake project finds lzss::lzss in it"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l deb/usr/share/man/man1/lzsspack.1.gz 2>&1 > man.txt)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
grep -q LZSSPACK_THREADS man.txt
offered=$(bash -c 'source "$1"; COMP_WORDS=(lzsspack -v enc); COMP_CWORD=2; _lzsspack
  echo "${COMPREPLY[*]}"' - deb/usr/share/bash-completion/completions/lzsspack)
[ "$offered" = "encode1 encode1E encode encodeE" ] || { echo "completion: $offered"; exit 1; }
echo "its manual page renders and its completion completes"

echo "== Windows zip"
unzip -q "$zip"
win=$work/$name-win64
has "$win" LICENSE.txt QUICKSTART.txt README.md docs/best.md docs/performance.md bin/lzsspack.exe bin/liblzss.dll lib/liblzss.dll.a \
  include/lzss/lzss.h include/lzss/lzss.hpp include/lzss/export.h include/lzss/version.h \
  embed/lzss_tiny.h embed/lzss_tiny.c
cmp "$win/embed/lzss_tiny.c" "$src/embed/lzss_tiny.c"
# The licence and the quick start with Windows line ends.
cmp <(sed 's/\r$//' "$win/LICENSE.txt") "$src/LICENSE"
cmp <(sed 's/\r$//' "$win/QUICKSTART.txt") "$src/packaging/windows-quickstart.txt"
if grep -qv $'\r$' "$win/LICENSE.txt"; then
  echo "LICENSE.txt has a line without a Windows line end"
  exit 1
fi
# The DLLs a program loads. (Read whole before matching: grep -q ending
# early would cut objdump off with SIGPIPE, which pipefail reports.)
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^.*DLL Name: //p'; }
for binary in "$win/bin/lzsspack.exe" "$win/bin/liblzss.dll"; do
  sections=$(x86_64-w64-mingw32-objdump -h "$binary")
  if grep -q '\.debug' <<< "$sections"; then
    echo "$(basename "$binary") is not stripped"
    exit 1
  fi
  # Static: no MinGW runtime DLL is needed beside it.
  if grep -iE '^lib(stdc|gcc|winpthread)' <<< "$(imports "$binary")"; then
    echo "$(basename "$binary") needs a MinGW DLL"
    exit 1
  fi
done
if grep -qi '^liblzss' <<< "$(imports "$win/bin/lzsspack.exe")"; then
  echo "lzsspack.exe loads liblzss.dll"
  exit 1
fi

export WINEPREFIX=${WINEPREFIX:-$root/build-release/wine} WINEARCH=win64 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
exe=$win/bin/lzsspack.exe
# The first run may set up the wine prefix, and says so on standard error.
[ "$(wine "$exe" --version 2> /dev/null)" = "lzsspack $version" ]
for input in in/ab in/words-300k; do
  for word in lzss lzssE encode1 encode1E encode encodeE; do
    wine "$exe" "$word" "$input" "win.$word" 2> /dev/null
    cmp "win.$word" "native.${input#in/}/$word"
  done
  for pair in unlzss:lzss unlzssE:lzss decode1:encode1E decode:encodeE; do
    wine "$exe" "${pair%%:*}" "win.${pair#*:}" win.back
    "$tool" "${pair%%:*}" "win.${pair#*:}" back
    cmp win.back back
  done
done
echo "lzsspack.exe under wine gives the native tool's bytes"

mkdir win.c_consumer
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror "$src/tests/c_consumer/main.c" \
  -I "$win/include" -L "$win/lib" -llzss -o win.c_consumer/c_consumer.exe
cp "$win/bin/liblzss.dll" win.c_consumer/
grep -qix 'liblzss.dll' <<< "$(imports win.c_consumer/c_consumer.exe)"
# wine, not the program, may fail a run now and then on a busy machine
# (silently, with WINEDEBUG=-all): once more, after its server settles. The
# bytes are compared all the same.
wine win.c_consumer/c_consumer.exe pack in/words-300k win.c_consumer > /dev/null ||
  { wineserver -w; wine win.c_consumer/c_consumer.exe pack in/words-300k win.c_consumer > /dev/null; }
for word in lzss lzssE encode1 encode1E encode encodeE; do
  cmp "win.c_consumer/$word" "native.words-300k/$word"
done
echo "a program built against its liblzss.dll gives the same bytes"
wineserver -w

echo "== Python package from the source archive"
python=/usr/bin/python3
# pytest_tests VENV TESTS: the package's tests against the Debian package's
# tool, from a folder where no source tree shadows the installed package.
pytest_tests() {
  (cd "$work" && LZSSPACK=$tool "$1/bin/python" -m pytest -q -p no:cacheprovider "$2")
}
"$python" -m venv --system-site-packages venv-archive
venv-archive/bin/pip install -q --no-build-isolation --no-index "$archive"
pytest_tests venv-archive "$src/python/tests"

(cd "$src" && "$python" setup.py -q sdist -d "$work/sdist" > /dev/null)
sdist=$(ls sdist/*.tar.gz)
tar -xzf "$sdist" -C sdist
"$python" -m venv --system-site-packages venv-sdist
venv-sdist/bin/pip install -q --no-build-isolation --no-index "$sdist"
pytest_tests venv-sdist "sdist/$(basename "$sdist" .tar.gz)/python/tests"
echo "all artifacts: ok"
