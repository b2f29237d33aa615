#!/usr/bin/env bash
# Builds a release from scratch: the 32-bit product in a fresh build folder (build/release),
# packed by package.sh into build/package. The same commit gives the same files, byte for byte,
# on any Debian 12 machine set up by scripts/setup.sh, so this is also how a release is checked:
# run at the commit it names, it must end with the sums it published (docs/release.md).
#     scripts/release.sh
# Also prints the commit and the versions of what makes the product: a release publishes them
# with its sums, and a rebuild that comes out different shows here whether its tools did.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
cd "$root"

build="$root/build/release"
log="$root/build/release.log"
rm -rf "$build"
mkdir -p "$root/build"
if ! { cmake --preset win32 -B "$build" && cmake --build "$build" -j "$(nproc)"; } > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "release: the build failed (the log is $log)"
    exit 1
fi

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain)" ]; then
    echo "release: commit $commit WITH CHANGES NOT COMMITTED: this is not that commit's release"
else
    echo "release: commit $commit"
fi
echo "release: made with"
dpkg-query -W -f='    ${Package} ${Version}\n' gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix \
    binutils-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev juce-modules-source \
    juce-modules-source-data cmake ninja-build zip
# The codecs are built from Debian's source packages as they are on the day of the build.
for dsc in "$build"/codecs.src/*.dsc; do
    echo "    $(basename "$dsc" .dsc) (source package)"
done
bash "$here/package.sh" "$build"
