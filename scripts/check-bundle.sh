#!/usr/bin/env bash
# Checks a release zip before anyone downloads it: exactly the expected files, sums that match,
# the program byte for byte the one that was built and tested, a 32-bit x86 Windows GUI program
# that takes the device library from beside itself, and a guide that explains every Error ID the
# window can show. Prints every fault it finds and exits non-zero when there is one.
#     scripts/check-bundle.sh [ZIP] [TESTED_EXE]
# Defaults: build/package/KELDAR-BRIMO-Updater-<version>.zip and
# build/win32/bin/REDOZOVAZOZEzadovOvavezu.exe.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

program=REDOZOVAZOZEzadovOvavezu.exe
version=$(sed -n 's/^project *(.* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
zip="${1:-$root/build/package/KELDAR-BRIMO-Updater-$version.zip}"
tested="${2:-$root/build/win32/bin/$program}"

# Every result the window can show as "Error ID: 0x0Exx"; kept here on purpose, apart from the
# guide, so that a code dropped from the guide is noticed.
codes="0E01 0E02 0E03 0E04 0E05 0E11 0E21 0E31 0E32 0E33 0E34 0E35 0E36 0E37 0E41"

faults=0
fault() { echo "check-bundle: FAULT: $*"; faults=$((faults + 1)); }

[ -f "$zip" ] || { echo "check-bundle: FAULT: $zip not found" >&2; exit 1; }
[ -f "$tested" ] || { echo "check-bundle: FAULT: tested program $tested not found" >&2; exit 1; }

[ "$(basename "$zip")" = "KELDAR-BRIMO-Updater-$version.zip" ] \
    || fault "zip is named $(basename "$zip"), not KELDAR-BRIMO-Updater-$version.zip"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT

expected=$(printf '%s\n' "$program" SHA256SUMS.txt USER-GUIDE.txt | sort)
listed=$(unzip -Z1 "$zip" | sort)
[ "$listed" = "$expected" ] || fault "the zip holds [$(echo $listed)], not [$(echo $expected)]"
unzip -q "$zip" -d "$unpacked" || fault "the zip does not unpack"

# The sums cover exactly the other files, and every one matches.
if [ -f "$unpacked/SHA256SUMS.txt" ]; then
    summed=$(sed 's/^[0-9a-f]\{64\} [ *]//' "$unpacked/SHA256SUMS.txt" | tr -d '\r' | sort)
    [ "$summed" = "$(printf '%s\n' "$program" USER-GUIDE.txt | sort)" ] \
        || fault "SHA256SUMS.txt covers [$(echo $summed)], not [$program USER-GUIDE.txt]"
    (cd "$unpacked" && sha256sum --quiet -c SHA256SUMS.txt > /dev/null 2>&1) \
        || fault "SHA256SUMS.txt does not match: $(cd "$unpacked" && sha256sum -c SHA256SUMS.txt 2>&1 | grep -v ': OK$' | tr '\n' ' ')"
else
    fault "no SHA256SUMS.txt"
fi

exe="$unpacked/$program"
if [ -f "$exe" ]; then
    shipped=$(sha256sum < "$exe" | cut -c1-64)
    built=$(sha256sum < "$tested" | cut -c1-64)
    [ "$shipped" = "$built" ] || fault "the zip's program ($shipped) is not the tested build $tested ($built)"

    kind=$(file -b "$exe")
    case "$kind" in
        "PE32 executable (GUI) Intel 80386"*) ;;
        *) fault "the program is \"$kind\", not a PE32 GUI program for Intel 80386" ;;
    esac
    # The device maker's library is taken from beside the program, under this name.
    objdump -p "$exe" 2> /dev/null | grep -q "DLL Name: dizezuverudodo.dll" \
        || fault "the program does not import dizezuverudodo.dll"
else
    fault "no $program in the zip"
fi

guide="$unpacked/USER-GUIDE.txt"
if [ -f "$guide" ]; then
    for code in $codes; do
        # A row of the guide's table starts with the code as the window shows it.
        grep -q "^0x$code " "$guide" || fault "the guide has no row for Error ID 0x$code"
    done
    for needed in "kldbr1__v" "dizezuverudodo.dll" "$version"; do
        grep -q -F "$needed" "$guide" || fault "the guide never mentions $needed"
    done
    ! grep -q "@VERSION@" "$guide" || fault "the guide still holds @VERSION@"
    # Windows line ends throughout, and nothing a plain text viewer would garble.
    [ "$(grep -c $'\r$' "$guide")" -eq "$(wc -l < "$guide")" ] || fault "the guide has lines without CRLF"
    ! LC_ALL=C grep -q -P '[^\x09\x0a\x0d\x20-\x7e]' "$guide" || fault "the guide holds characters outside ASCII"
else
    fault "no USER-GUIDE.txt"
fi

if [ $faults -gt 0 ]; then
    echo "check-bundle: $zip: $faults fault(s)"
    exit 1
fi
echo "check-bundle: $zip: good ($program $shipped, $(unzip -Z1 "$zip" | wc -l) files)"
