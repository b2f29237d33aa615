#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 in the project's own prefix (made by wine-prefix.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
[ -f "$WINEPREFIX/system.reg" ] || bash "$here/wine-prefix.sh" > /dev/null
# The first program in a prefix starts the wineserver and wine's own services, and they keep the
# output they were given open until the server ends: 3 s after the last program, or not at all
# while other programs come and go. ctest reads a test's output to its end, so it waited for
# them. They are started apart, holding no test's output, and serve every run until half a
# minute after the last; the lock keeps a second test that starts at the same moment from
# starting them too. Neither they nor the program keep the lock's descriptor.
{
    flock 9
    if ! /usr/lib/wine/wineserver -k0 2> /dev/null; then
        /usr/lib/wine/wineserver -p30 < /dev/null > /dev/null 2>&1 9>&- || true
        /usr/lib/wine/wine64 cmd.exe /c exit < /dev/null > /dev/null 2>&1 9>&- || true
    fi
} 9> "$WINEPREFIX/.wine-run.lock"
exec /usr/lib/wine/wine64 "$@"
