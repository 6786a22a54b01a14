#!/usr/bin/env bash
# The suite on other machines: cross builds for s390x (big-endian), i686
# (32-bit) and aarch64 (unsigned char) run under qemu-user, Windows x86-64
# (MinGW-w64) run under wine, static and with liblzss.dll, and a native
# build with only the plain forms of the CPU tricks (LZSS_PORTABLE). Installs
# what is missing; prints the wall time of each platform's configure, build
# and test. Called by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${LZSS_CI_JOBS:-4}

missing=()
for pkg in g++-s390x-linux-gnu g++-i686-linux-gnu g++-aarch64-linux-gnu \
  g++-mingw-w64-x86-64-posix qemu-user wine wine64 googletest; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

timings=()
# platform NAME BUILD_DIR [cmake options...]: configure, build and test.
platform() {
  local name=$1 dir=$2
  shift 2
  echo "== $name"
  local start=$SECONDS
  cmake -S . -B "$dir" -DLZSS_BUILD_TESTS=ON -DLZSS_BUILD_BENCH=OFF "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
  timings+=("$(printf '%-34s %4d s' "$name" $((SECONDS - start)))")
}

for target in s390x-linux-gnu i686-linux-gnu aarch64-linux-gnu; do
  platform "$target (qemu-user)" "build-$target" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$target.cmake
done

platform "x86-64, portable forms" build-portable -DLZSS_PORTABLE=ON

# wine runs headless, in a prefix of its own that it creates on first use.
export WINEPREFIX=$PWD/build-mingw/wine WINEARCH=win64 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
platform "x86_64-w64-mingw32 (wine)" build-mingw \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
# The same suite with the tool and the tests loading liblzss.dll.
platform "x86_64-w64-mingw32, DLL (wine)" build-mingw-dll -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
# Let this prefix's wine server end before the run does.
wineserver -w

echo "== time per platform (configure, build, test)"
printf '%s\n' "${timings[@]}"
