#!/usr/bin/env bash
# The 32-bit product: a PE32 i386 GUI program that imports nothing but KnownDLLs and
# dizezuverudodo.dll (no MinGW runtime DLL, nothing Windows would look for beside the program
# first), with its manifest and version information.
set -euo pipefail
bin=$1
exe="$bin/REDOZOVAZOZEzadovOvavezu.exe"
objdump=i686-w64-mingw32-objdump
version=$(sed -n 's/^project *(.* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

kind=$(file -b "$exe")
echo "$exe: $kind"
grep -q "^PE32 executable (GUI) Intel 80386" <<< "$kind" || { echo "not a 32-bit x86 GUI program"; exit 1; }

imports=$($objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports: $(echo $imports)"
# KnownDLLs come from the system folder whatever lies beside the program; any other name would be
# looked for in the program's folder first, before its first instruction runs.
known=$(grep -E '^[a-z0-9_]+$' "$(dirname "$0")/../cmake/known-dlls.txt" | sed 's/$/.dll/')
bad=$(grep -Fvx -e dizezuverudodo.dll -f <(echo "$known") <<< "$imports" || true)
[ -z "$bad" ] || { echo "imports that are not KnownDLLs, which Windows would look for beside the program first: $(echo $bad)"; exit 1; }
grep -qx "dizezuverudodo.dll" <<< "$imports" || { echo "dizezuverudodo.dll is not imported"; exit 1; }

# The program starts in its own entry point, which restricts the library search to the system
# folder before the C runtime starts (app/SystemFolderOnly.cpp).
entry=$($objdump -f "$exe" | sed -n 's/^start address 0x0*//p')
if [ -f "$exe.debug" ]; then
    entry_symbol=$(i686-w64-mingw32-nm "$exe.debug" | awk -v a="$entry" '$1 ~ a"$" && $3 != "" {print $3; exit}')
    echo "entry point: ${entry_symbol:-0x$entry}"
    [ "$entry_symbol" = _updaterEntry ] || { echo "the program does not start in updaterEntry"; exit 1; }
else
    echo "entry point: 0x$entry (no $exe.debug beside it to name it)"
fi
grep -q "SetDefaultDllDirectories" <<< "$(strings "$exe")" || { echo "no SetDefaultDllDirectories in the program"; exit 1; }

# The machine is kept awake while the device is rewritten (engine/KeepAwake.cpp).
awake=$($objdump -p "$exe" | awk '/DLL Name:/ { dll = tolower($3) } $NF == "SetThreadExecutionState" { print dll }')
[ "$awake" = kernel32.dll ] || { echo "SetThreadExecutionState is not imported from kernel32.dll"; exit 1; }

hid=$($objdump -p "$exe" | awk '/DLL Name: dizezuverudodo.dll/{f=1;next} /DLL Name:/{f=0} f && /HID_/{print $NF}' | sort)
echo "from dizezuverudodo.dll: $(echo $hid)"
[ "$(wc -l <<< "$hid")" -eq 10 ] || { echo "expected the ten HID_ functions"; exit 1; }

wide=$(strings -el "$exe")
narrow=$(strings "$exe")
grep -q "REDOZOVAZOZEzadovOvavezu" <<< "$wide" || { echo "no version information naming the product"; exit 1; }
grep -qF "$version" <<< "$wide" || { echo "no version $version in the version information"; exit 1; }
grep -q 'level="asInvoker" uiAccess="false"' <<< "$narrow" || { echo "no asInvoker manifest"; exit 1; }
echo "32-bit product: ok"
