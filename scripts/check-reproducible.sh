#!/usr/bin/env bash
# Builds the 32-bit product a second time and checks that it comes out the same, byte for byte, as
# an existing build: the program, its debug file and the release zip made of each. The second
# build is made from a copy of the checkout in another folder, at another time, in another time
# zone and with another umask, so that none of these can reach the product unnoticed.
#     scripts/check-reproducible.sh [BUILD_DIR]      (default build/win32)
# The copy lies at build/again/src and builds in build/again/src/build/win32: its build folder is
# as far below its checkout as build/win32 is below this one, so the compiler cache, which keys
# on paths relative to the checkout, serves the second build from the first one's objects. The
# MinGW codecs' source packages are taken from the first build rather than fetched again. The
# copy is removed when the check passes and kept for a look when it fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

first="$(cd "${1:-$root/build/win32}" && pwd)"
program=REDOZOVAZOZEzadovOvavezu.exe
for made in "$program" "$program.debug"; do
    [ -f "$first/bin/$made" ] || { echo "check-reproducible: $first/bin/$made not found; build the win32 preset first" >&2; exit 1; }
done

lab="$root/build/again"
copy="$lab/src"
again="$copy/build/win32"
rm -rf "$lab"
mkdir -p "$copy" "$again/codecs.src"

# The checkout as it stands: tracked files as they are now and new ones, not what git ignores.
(cd "$root" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do [ -f "$file" ] && printf '%s\0' "$file"; done \
    | tar --null -T - -cf -) | tar -xf - -C "$copy"
find "$first/codecs.src" -maxdepth 1 -type f -exec cp {} "$again/codecs.src/" \;

started=$(date +%s)
# Fourteen hours ahead of UTC (a POSIX zone needs no zone files), and files writable by the group.
if ! (cd "$copy" && export TZ=AGAIN-14 && umask 0002 \
        && cmake --preset win32 > "$lab/configure.log" 2>&1 \
        && cmake --build --preset win32 -j "$(nproc)" > "$lab/build.log" 2>&1); then
    tail -n 40 "$lab/configure.log" "$lab/build.log" 2> /dev/null
    echo "check-reproducible: the second build failed (logs in $lab)"
    exit 1
fi
echo "check-reproducible: built again in $again in $(( $(date +%s) - started )) s"

# Both packed by this checkout's package.sh, which takes the zip's file times from its commit.
bash "$here/package.sh" "$first" "$lab/package-first" > "$lab/package-first.log" 2>&1 \
    || { cat "$lab/package-first.log"; echo "check-reproducible: packing the first build failed"; exit 1; }
(export TZ=AGAIN-14 && umask 0002 && bash "$here/package.sh" "$again" "$lab/package-again") > "$lab/package-again.log" 2>&1 \
    || { cat "$lab/package-again.log"; echo "check-reproducible: packing the second build failed"; exit 1; }

# Where two files part: how many bytes differ and, for a PE file, the section of the first one.
show_difference() {
    local a=$1 b=$2 offsets first_offset
    offsets=$(cmp -l "$a" "$b" 2> /dev/null | awk '{ print $1 - 1 }' || true)
    first_offset=$(head -n 1 <<< "$offsets")
    echo "    sizes $(stat -c %s "$a") and $(stat -c %s "$b"); $(grep -c . <<< "$offsets") byte(s) differ, the first at offset ${first_offset:-none}"
    local sections index section size vma lma start rest
    [ -n "$first_offset" ] && sections=$(objdump -h "$a" 2> /dev/null) || return 0
    while read -r index section size vma lma start rest; do
        # Sections without contents in the file (.bss) have no file offset.
        [[ "$index" =~ ^[0-9]+$ && "$start" =~ ^[0-9a-f]+$ ]] && [ $((16#$start)) -gt 0 ] || continue
        if [ "$first_offset" -ge $((16#$start)) ] && [ "$first_offset" -lt $((16#$start + 16#$size)) ]; then
            echo "    in section $section"
            return 0
        fi
    done <<< "$sections"
    echo "    in no section (the headers or the symbols)"
}

different=0
compare() {
    local what=$1 a=$2 b=$3
    if cmp -s "$a" "$b"; then
        echo "check-reproducible: the same: $what ($(sha256sum < "$a" | cut -c1-64))"
    else
        echo "check-reproducible: DIFFERENT: $what: $a and $b"
        show_difference "$a" "$b"
        different=$((different + 1))
    fi
}
version=$(sed -n 's/^project *(.* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
name="KELDAR-BRIMO-Updater-$version"
compare "the program" "$first/bin/$program" "$again/bin/$program"
compare "its debug file" "$first/bin/$program.debug" "$again/bin/$program.debug"
compare "the release zip" "$lab/package-first/$name.zip" "$lab/package-again/$name.zip"
compare "the release sums" "$lab/package-first/$name.sha256" "$lab/package-again/$name.sha256"

if [ $different -gt 0 ]; then
    echo "check-reproducible: $different file(s) differ between $first and $again (kept in $lab)"
    exit 1
fi
rm -rf "$lab"
echo "check-reproducible: two builds in two folders gave the same product, byte for byte"
