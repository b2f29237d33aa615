#!/usr/bin/env bash
# Makes a fresh wine64 prefix for the tests: a virtual desktop (frames and quick closes without a
# window manager) and a font for the Japanese face name the program asks for.
#   --plain   no virtual desktop: each window of its own on the display (the runs judged from
#             outside), and what a template is made as.
# With UPDATER_WINE_TEMPLATE naming a plain prefix made by this script, the new prefix is a copy
# of it: a copy takes a second where wineboot takes half a minute of both processors, and the test
# command makes half a dozen prefixes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
plain=0
[ "${1:-}" = --plain ] && plain=1
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
template="${UPDATER_WINE_TEMPLATE:-}"
if [ -n "$template" ] && [ -f "$template/system.reg" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    cp -a --reflink=auto "$template" "$WINEPREFIX"
else
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i > /dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS PGothic' /d IPAPGothic /f > /dev/null 2>&1
fi
if [ "$plain" -eq 0 ]; then
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f > /dev/null 2>&1
fi
/usr/lib/wine/wineserver -w 2>/dev/null || true
echo "$WINEPREFIX"
