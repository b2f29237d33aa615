#!/usr/bin/env bash
# Makes a fresh wine64 prefix for the tests: a virtual desktop (frames and quick closes without a
# window manager) and a font for the Japanese face name the program asks for.
#   --plain   no virtual desktop: each window of its own on the display (the runs judged from
#             outside), and what a template is made as.
#   --dpi N   the display's resolution as the program is told it, in dots per inch (96 is 100 %
#             scaling, 144 is 150 %, 192 is 200 %). Set on the prefix, not in a template.
# With UPDATER_WINE_TEMPLATE naming a plain prefix made by this script, the new prefix is a copy
# of it: a copy takes a second where wineboot takes half a minute of both processors, and the test
# command makes half a dozen prefixes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
plain=0
dpi=""
while [ $# -gt 0 ]; do
    case "$1" in
        --plain) plain=1 ;;
        --dpi) dpi="${2:?--dpi needs a number}"; shift ;;
        *) echo "wine-prefix.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
template="${UPDATER_WINE_TEMPLATE:-}"
if [ -n "$template" ] && [ -f "$template/system.reg" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    cp -a --reflink=auto "$template" "$WINEPREFIX"
    # The prefix names the folder under /tmp that holds its server's socket (in a folder of the
    # prefix's inode): copied, every copy would share the template's, and a prefix made where a
    # deleted one was (the same inode) would reach that one's server while it still ran. Without
    # the name wine makes a folder of the copy's own.
    rm -f "$WINEPREFIX/wineserver"
else
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i > /dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS PGothic' /d IPAPGothic /f > /dev/null 2>&1
fi
if [ "$plain" -eq 0 ]; then
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f > /dev/null 2>&1
fi
if [ -n "$dpi" ]; then
    # Both places the resolution is kept, the user's and the machine's older one: which of them
    # is read differs between system versions, and the program is to be told one figure.
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null 2>&1
    "$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null 2>&1
fi
/usr/lib/wine/wineserver -w 2>/dev/null || true
echo "$WINEPREFIX"
