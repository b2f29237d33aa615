#!/usr/bin/env bash
# Checks a release zip before anyone downloads it: exactly the expected files, sums that match,
# the program byte for byte the one that was built and tested, a 32-bit x86 Windows GUI program
# that takes the device library from beside itself and carries no debug information or symbols,
# and a guide that explains every Error ID the window can show. Prints every fault it finds and
# exits non-zero when there is one.
#     scripts/check-bundle.sh [--self-test] [ZIP] [TESTED_EXE]
# With --self-test it first checks the given (good) zip, then spoils copies of it one way each
# and fails unless every spoiled copy is refused. With --guide it checks only that the guide
# given (docs/USER-GUIDE.txt as written, say) has a row for every Error ID.
# Defaults: build/package/KELDAR-BRIMO-Updater-<version>.zip and
# build/win32/bin/REDOZOVAZOZEzadovOvavezu.exe.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

self_test=0
if [ "${1:-}" = --self-test ]; then
    self_test=1
    shift
fi

# Every result the window can show as "Error ID: 0x0Exx", read from the program's own rows
# (engine/UpdateState.h, one "row (Name, 0xE..)" a line), so that a code the guide forgets is
# noticed.
codes=$(sed -n 's/^ *row ([A-Za-z0-9]*, *0x\(E[0-9A-F][0-9A-F]\)).*$/0\1/p' "$root/engine/UpdateState.h")
[ -n "$codes" ] || { echo "check-bundle: FAULT: no result codes read from engine/UpdateState.h" >&2; exit 1; }

# A row of the guide's table starts with the code as the window shows it.
guide_rows() {
    local code
    for code in $codes; do
        grep -q "^0x$code " "$1" || fault "the guide has no row for Error ID 0x$code"
    done
}

faults=0
fault() { echo "check-bundle: FAULT: $*"; faults=$((faults + 1)); }

if [ "${1:-}" = --guide ]; then
    [ -f "${2:-}" ] || { echo "check-bundle: FAULT: no guide ${2:-} to check" >&2; exit 1; }
    guide_rows "$2"
    [ $faults -eq 0 ] || exit 1
    echo "check-bundle: $2: a row for each of the $(echo $codes | wc -w) Error IDs"
    exit 0
fi

program=REDOZOVAZOZEzadovOvavezu.exe
version=$(sed -n 's/^project *(.* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
zip="${1:-$root/build/package/KELDAR-BRIMO-Updater-$version.zip}"
tested="${2:-$root/build/win32/bin/$program}"

#==================================================================================================
if [ $self_test -eq 1 ]; then
    bash "$0" "$zip" "$tested" || { echo "check-bundle: self-test: the good zip is refused"; exit 1; }
    lab=$(mktemp -d)
    trap 'rm -rf "$lab"' EXIT
    spoiled=0
    # Unpacks the good zip into a fresh folder, lets $1 spoil it, zips it under the good name and
    # expects the check to refuse it with a fault that names $2.
    spoil() {
        local how=$1 expected=$2 folder="$lab/$RANDOM" out
        mkdir -p "$folder/files" "$folder/zip"
        unzip -q "$zip" -d "$folder/files"
        (cd "$folder/files" && eval "$how")
        (cd "$folder/files" && zip -q -X "$folder/zip/$(basename "$zip")" ./*)
        if out=$(bash "$0" "$folder/zip/$(basename "$zip")" "$tested"); then
            echo "check-bundle: self-test: NOT refused: $how"
            spoiled=$((spoiled + 1))
        elif ! grep -q -F "$expected" <<< "$out"; then
            echo "check-bundle: self-test: refused for another reason than \"$expected\": $how"
            echo "$out"
            spoiled=$((spoiled + 1))
        else
            echo "check-bundle: self-test: refused as it should be: $how"
            grep FAULT <<< "$out" | sed 's/^/    /'
        fi
    }
    resum='sha256sum '"$program"' USER-GUIDE.txt > SHA256SUMS.txt'
    spoil "printf X | dd of=$program bs=1 seek=4096 conv=notrunc status=none" "does not match"
    spoil "printf X | dd of=$program bs=1 seek=4096 conv=notrunc status=none; $resum" "is not the tested build"
    spoil "sed -i '/^0x0E36 /d' USER-GUIDE.txt; $resum" "no row for Error ID 0x0E36"
    spoil "sed -i 's/^0x0E05 /0x0E50 /' USER-GUIDE.txt; $resum" "no row for Error ID 0x0E05"
    spoil "sed -i 's/\r\$//' USER-GUIDE.txt; $resum" "without CRLF"
    spoil "echo simulated > dizezuverudodo.dll" "the zip holds"
    spoil "rm SHA256SUMS.txt" "no SHA256SUMS.txt"
    spoil "sed -i 1d SHA256SUMS.txt" "SHA256SUMS.txt covers"
    spoil "rm USER-GUIDE.txt; $resum 2> /dev/null || true" "no USER-GUIDE.txt"
    spoil "objcopy --add-section .debug_info=USER-GUIDE.txt $program 2> /dev/null; $resum" "carries debug sections"
    spoil "objcopy --add-symbol spoiled=.text:0 $program; $resum" "carries a symbol table"
    # A 64-bit program in the 32-bit product's place.
    if [ -f "$root/build/win64/bin/$program" ]; then
        spoil "cp '$root/build/win64/bin/$program' $program; $resum" "not a PE32 GUI program for Intel 80386"
    fi
    [ $spoiled -eq 0 ] || { echo "check-bundle: self-test: $spoiled spoiled zip(s) not refused"; exit 1; }
    echo "check-bundle: self-test: every spoiled zip refused"
    exit 0
fi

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
    imports=$(objdump -p "$exe" 2> /dev/null | sed -n 's/^[[:space:]]*DLL Name: //p')
    grep -q -x "dizezuverudodo.dll" <<< "$imports" || fault "the program does not import dizezuverudodo.dll"
    # Debug information and symbols belong in the program's debug file, kept with the release.
    debug=$(objdump -h "$exe" 2> /dev/null | awk '$2 ~ /^\.(z?debug|stab)/ { print $2 }')
    [ -z "$debug" ] || fault "the program carries debug sections: $(echo $debug)"
    flags=$(objdump -f "$exe" 2> /dev/null)
    ! grep -q -w HAS_SYMS <<< "$flags" || fault "the program carries a symbol table"
else
    fault "no $program in the zip"
fi

guide="$unpacked/USER-GUIDE.txt"
if [ -f "$guide" ]; then
    guide_rows "$guide"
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
