#!/usr/bin/env bash
# Builds static libpng and libjpeg-turbo for one MinGW-w64 triplet from Debian's source packages
# into PREFIX. JUCE from Debian expects the system's codecs; MinGW has no packaged ones.
# Usage: mingw-codecs.sh TRIPLET PREFIX
set -euo pipefail
triplet=$1
prefix=$2
here="$(cd "$(dirname "$0")" && pwd)"

if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpegint.h" ]; then
    exit 0
fi

work="$prefix.src"
mkdir -p "$work" "$prefix"
cd "$work"

if [ ! -d libpng ]; then
    rm -rf libpng1.6-* && apt-get source -q --download-only libpng1.6/bookworm > /dev/null 2>&1 || apt-get source -q --download-only libpng1.6/bookworm
    dpkg-source --no-check -x libpng1.6_*.dsc libpng > /dev/null
fi
if [ ! -d libjpeg ]; then
    apt-get source -q --download-only libjpeg-turbo/bookworm > /dev/null 2>&1 || apt-get source -q --download-only libjpeg-turbo/bookworm
    dpkg-source --no-check -x libjpeg-turbo_*.dsc libjpeg > /dev/null
fi

toolchain="$here/../cmake/toolchains/mingw-${triplet%%-*}.cmake"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths relative to this folder, so that every build folder shares the cached objects.
export CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1
# Always from scratch: a build folder left from an earlier run keeps its cached settings (such as
# libjpeg-turbo's build string, which is made from SOURCE_DATE_EPOCH or else the clock).
rm -rf build-png build-jpeg

cmake -S libpng -B build-png -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
      -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include > /dev/null
cmake --build build-png --target install > /dev/null

cmake -S libjpeg -B build-jpeg -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > /dev/null
cmake --build build-jpeg --target install > /dev/null
cp libjpeg/jpegint.h "$prefix/include/"
echo "mingw-codecs: built for $triplet in $prefix"
