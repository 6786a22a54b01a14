#!/usr/bin/env bash
# Makes the release artifacts of the commit checked out, all built from its
# source archive:
#
#   lzsspack-VERSION.tar.gz          the source archive (git archive of HEAD)
#   lzsspack-VERSION-win64.zip       lzsspack.exe (static, stripped), liblzss.dll
#                                    with its import library, the headers, the
#                                    pkg-config file and CMake package, README.md
#                                    (with the docs it links), LICENSE and the
#                                    tiny decoder's two C files (embed/);
#                                    cross-built with MinGW-w64
#   lzsspack_VERSION_ARCH.deb        the tool, the static library, the headers,
#                                    pkg-config file, CMake package, manual
#                                    page, bash completion and the tiny
#                                    decoder's C files, for /usr
#   SHA256SUMS
#
# Usage: packaging/release.sh [DIST_DIR]   (default: build-release/dist)
# Needs git, cmake, g++, g++-mingw-w64-x86-64-posix, zip, dpkg-dev. Build
# folders go in build-release/. Uncommitted changes are not in the archive,
# so not in any artifact. DEB_MAINTAINER names the package's maintainer,
# "Name <address>" (the default, the authors at an address that is no
# address, is for builds that are not published).
# packaging/check.sh DIST_DIR tests the artifacts as a user would.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-release
dist=$(mkdir -p "${1:-$work/dist}" && cd "${1:-$work/dist}" && pwd)
cd "$root"
jobs=${LZSS_CI_JOBS:-4}

# The artifacts are made from a commit: from an unpacked source archive,
# build with CMake as the README says instead.
git rev-parse --verify -q HEAD > /dev/null ||
  { echo "release.sh makes the artifacts of a git commit: run it in a git clone" >&2; exit 1; }
version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(lzsspack VERSION \([0-9.]*\) .*/\1/p')
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
name=lzsspack-$version
# Every file gets the commit's time, so that the same commit and tools give
# the same archives.
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not in the release" >&2
fi

# The builds start afresh: the sources carry the commit's time, which may
# be older than objects built from another commit.
rm -rf "$work/src" "$work/stage-"* "$work/mingw" "$work/mingw-dll" "$work/deb"
# Only the artifacts' own names: DIST_DIR may hold anything else, even this
# clone.
arch=$(dpkg --print-architecture)
rm -f "$dist/$name.tar.gz" "$dist/$name-win64.zip" "$dist/lzsspack_${version}_$arch.deb" \
  "$dist/SHA256SUMS"
mkdir -p "$work"

echo "== source archive"
git archive --format=tar --prefix="$name/" HEAD | gzip -9n > "$dist/$name.tar.gz"
tar -xzf "$dist/$name.tar.gz" -C "$work"
mv "$work/$name" "$work/src"
src=$work/src

# build DIR [cmake options...]: configures and builds the tool and library
# from the source archive, without tests or benchmarks.
build() {
  local dir=$work/$1
  shift
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLZSS_BUILD_TESTS=OFF \
    -DLZSS_BUILD_BENCH=OFF "$@" > /dev/null
  cmake --build "$dir" -j "$jobs" > /dev/null
}

# Reproducible zip: fixed times, sorted names, no extra attributes.
zip_folder() {
  local folder=$1 archive=$2
  find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$(dirname "$folder")" && find "$(basename "$folder")" | LC_ALL=C sort |
    zip -q -X -9 -@ "$archive")
}

echo "== Windows zip"
toolchain=$src/cmake/toolchains/x86_64-w64-mingw32.cmake
build mingw -DCMAKE_TOOLCHAIN_FILE="$toolchain"
build mingw-dll -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_SHARED_LIBS=ON
win=$work/stage-win/$name-win64
cmake --install "$work/mingw-dll" --prefix "$win" --strip > /dev/null
cmake --install "$work/mingw" --prefix "$work/stage-win/static" --strip > /dev/null
# The static tool needs no DLL at all; the DLL is for programs of one's own.
cp "$work/stage-win/static/bin/lzsspack.exe" "$win/bin/lzsspack.exe"
mv "$win/share/doc/lzsspack/README.md" "$win/share/doc/lzsspack/LICENSE" \
  "$win/share/doc/lzsspack/docs" "$win/share/lzss/embed" "$win/"
rm -r "$win/share"
zip_folder "$win" "$dist/$name-win64.zip"

echo "== Debian package"
# Debian's hardening flags (CMake reads no CPPFLAGS); the build type's -O3
# still comes after their -O2.
flags() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
# The build folder's path is left out of the binaries, so the package does
# not depend on where the clone is.
CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) -ffile-prefix-map=$work=." LDFLAGS=$(flags LDFLAGS) \
  build deb -DCMAKE_INSTALL_PREFIX=/usr
# Staged as debhelper would stage it, where dpkg-shlibdeps looks.
deb=$work/stage-deb/debian/lzsspack
DESTDIR=$deb cmake --install "$work/deb" --strip > /dev/null
# As Debian's own packages are stripped: no debugging sections, comments or
# notes, and an archive without times or owners.
strip --remove-section=.comment --remove-section=.note "$deb/usr/bin/lzsspack"
find "$deb" -name '*.a' -exec strip --strip-debug --remove-section=.comment \
  --remove-section=.note --enable-deterministic-archives {} +
doc=$deb/usr/share/doc/lzsspack
gzip -9n "$deb/usr/share/man/man1/lzsspack.1"
# Debian keeps the licence in its copyright file, in its own format, where
# MIT is called Expat.
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: lzsspack"
  echo
  echo "Files: *"
  sed -n 's/^Copyright (c) /Copyright: /p' "$doc/LICENSE"
  echo "License: Expat"
  sed '1,/^Copyright/d' "$doc/LICENSE" | sed -e '1{/^$/d}' -e 's/^$/./' -e 's/^/ /'
} > "$doc/copyright"
rm "$doc/LICENSE"
maintainer=${DEB_MAINTAINER:-The lzsspack authors <lzsspack@example.invalid>}
{
  echo "lzsspack ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$doc/changelog.gz"
find "$deb" -type d -exec chmod 0755 {} +
find "$deb" -type f -exec chmod 0644 {} +
chmod 0755 "$deb/usr/bin/lzsspack"

# The shared libraries the tool needs, as dpkg-shlibdeps finds them; it
# reads a debian/control beside the staged package, whose root DEBIAN marks.
mkdir "$deb/DEBIAN"
printf 'Source: lzsspack\n\nPackage: lzsspack\nArchitecture: any\n' > "$work/stage-deb/debian/control"
depends=$(cd "$work/stage-deb" && dpkg-shlibdeps -O debian/lzsspack/usr/bin/lzsspack |
  sed -n 's/^shlibs:Depends=//p')
(cd "$deb" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$deb/DEBIAN/md5sums"
cat > "$deb/DEBIAN/control" <<EOF
Package: lzsspack
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$deb" | cut -f1)
Depends: $depends
Recommends: libstdc++-dev
Section: utils
Priority: optional
Description: LZSS packer with exact, fixed output bytes
 lzsspack packs one file into an LZSS stream (4096-byte window, greedy
 parse with binary-tree match search), or unpacks one, giving to the byte
 the stream that programs reading this format expect. The stream can be
 framed with a 2-byte header (the input size or the packed length) and
 padded to an even length.
 .
 This package holds the lzsspack tool, its manual page and bash
 completion, and the liblzss library (static) with its C and C++ headers,
 pkg-config file and CMake package; programs linked with it statically
 need the C++ standard library's development files.
EOF
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/lzsspack_${version}_$arch.deb" > /dev/null

(cd "$dist" && sha256sum "$name.tar.gz" "$name-win64.zip" "lzsspack_${version}_$arch.deb" > SHA256SUMS)
echo "== artifacts in $dist"
(cd "$dist" && ls -l "$name.tar.gz" "$name-win64.zip" "lzsspack_${version}_$arch.deb" SHA256SUMS)
