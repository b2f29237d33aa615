#!/usr/bin/env bash
# Starts the wineserver and wine's own services of $WINEPREFIX (an existing prefix), unless they
# already run. The first program in a prefix starts them, and they keep the output they were
# given open until the server ends: 3 s after the last program, or not at all while other
# programs come and go. Whoever reads that program's output to its end (ctest, a test's own
# capture of a tool's output) waits for them. Started here they hold no one's output and serve
# every program until half a minute after the last; the lock keeps a second caller that starts at
# the same moment from starting them too. Neither they nor the caller keep the lock's descriptor.
set -euo pipefail
: "${WINEPREFIX:?wine-serve.sh needs WINEPREFIX}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
{
    flock 9
    if ! /usr/lib/wine/wineserver -k0 2> /dev/null; then
        /usr/lib/wine/wineserver -p30 < /dev/null > /dev/null 2>&1 9>&- || true
        /usr/lib/wine/wine64 cmd.exe /c exit < /dev/null > /dev/null 2>&1 9>&- || true
    fi
} 9> "$WINEPREFIX/.wine-serve.lock"
