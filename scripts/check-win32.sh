#!/usr/bin/env bash
# The 32-bit product: a PE32 i386 GUI program that imports nothing but system DLLs and
# dizezuverudodo.dll (no MinGW runtime DLL), with its manifest and version information.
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
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|imm32|shlwapi|version|winmm|wininet|ws2_32|wsock32|rpcrt4|dwmapi|dxgi|msvcrt|uuid|dizezuverudodo)\.dll$|^api-ms-win-'
bad=$(grep -Ev "$allowed" <<< "$imports" || true)
[ -z "$bad" ] || { echo "unexpected imports: $bad"; exit 1; }
grep -qx "dizezuverudodo.dll" <<< "$imports" || { echo "dizezuverudodo.dll is not imported"; exit 1; }

hid=$($objdump -p "$exe" | awk '/DLL Name: dizezuverudodo.dll/{f=1;next} /DLL Name:/{f=0} f && /HID_/{print $NF}' | sort)
echo "from dizezuverudodo.dll: $(echo $hid)"
[ "$(wc -l <<< "$hid")" -eq 10 ] || { echo "expected the ten HID_ functions"; exit 1; }

wide=$(strings -el "$exe")
narrow=$(strings "$exe")
grep -q "REDOZOVAZOZEzadovOvavezu" <<< "$wide" || { echo "no version information naming the product"; exit 1; }
grep -qF "$version" <<< "$wide" || { echo "no version $version in the version information"; exit 1; }
grep -q 'level="asInvoker" uiAccess="false"' <<< "$narrow" || { echo "no asInvoker manifest"; exit 1; }
echo "32-bit product: ok"
