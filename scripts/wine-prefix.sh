#!/usr/bin/env bash
# Makes a fresh wine64 prefix for the tests: a virtual desktop (frames and quick closes without a
# window manager) and a font for the Japanese face name the program asks for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
"$wine" wineboot -i > /dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f > /dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS PGothic' /d IPAPGothic /f > /dev/null 2>&1
/usr/lib/wine/wineserver -w 2>/dev/null || true
echo "$WINEPREFIX"
