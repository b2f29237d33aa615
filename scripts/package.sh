#!/usr/bin/env bash
# Makes what a user downloads: a zip of the 32-bit program, the user guide and the SHA-256 sums of
# both, from an existing build (it builds nothing, so the zip holds exactly the program that was
# tested). The simulated device library stays out: the real one comes from the device maker.
#     scripts/package.sh [BUILD_DIR] [OUT_DIR]      (defaults build/win32 and build/package)
# Writes OUT_DIR/KELDAR-BRIMO-Updater-<version>.zip, the version being the project's, and checks
# it with check-bundle.sh. Beside it go the release's second file, the program's debug file (no
# user needs it; it reads a crash address back to a line), and the sums of both in
# KELDAR-BRIMO-Updater-<version>.sha256: the sums a release publishes, and that a rebuild of its
# commit must match (docs/release.md).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

build="${1:-$root/build/win32}"
program=REDOZOVAZOZEzadovOvavezu.exe
exe="$build/bin/$program"
[ -f "$exe" ] || { echo "package: $exe not found; build it first (cmake --build --preset win32)" >&2; exit 1; }
[ -f "$exe.debug" ] || { echo "package: $exe.debug not found: the build did not split off the debug information" >&2; exit 1; }

version=$(sed -n 's/^project *(.* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
[ -n "$version" ] || { echo "package: no project version in CMakeLists.txt" >&2; exit 1; }

out="${2:-$root/build/package}"
name="KELDAR-BRIMO-Updater-$version"
zip="$out/$name.zip"
staging="$out/$name"
rm -rf "$staging" "$zip" "$out/$program.debug" "$out/$name.sha256"
mkdir -p "$staging"

cp "$exe" "$staging/$program"
# Windows line ends, so that the oldest Notepad shows the guide as it is meant.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$root/docs/USER-GUIDE.txt" > "$staging/USER-GUIDE.txt"
(cd "$staging" && sha256sum "$program" USER-GUIDE.txt > SHA256SUMS.txt)

# Fixed times and modes (whatever the umask) and no extra attributes: the same build gives the
# same zip, byte for byte.
stamp=$(git -C "$root" log -1 --format=%ct 2> /dev/null || echo 946684800)
chmod 755 "$staging/$program"
chmod 644 "$staging/USER-GUIDE.txt" "$staging/SHA256SUMS.txt"
touch -d "@$stamp" "$staging"/*
(cd "$staging" && TZ=UTC zip -q -X -D "$zip" "$program" USER-GUIDE.txt SHA256SUMS.txt)
rm -rf "$staging"

cp "$exe.debug" "$out/$program.debug"
(cd "$out" && sha256sum "$name.zip" "$program.debug" > "$name.sha256")

echo "package: $zip"
echo "package: $out/$program.debug"
echo "package: $out/$name.sha256:"
sed 's/^/    /' "$out/$name.sha256"
bash "$here/check-bundle.sh" "$zip" "$exe"
