#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 in the project's own prefix (made by wine-prefix.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
[ -f "$WINEPREFIX/system.reg" ] || bash "$here/wine-prefix.sh" > /dev/null
# Started apart, so that ctest, which reads a test's output to its end, does not wait for them.
bash "$here/wine-serve.sh"
# A test program's list of its cases is read line by line when ctest starts (gtest_discover_tests):
# without the carriage returns wine's console output ends each line with.
if [[ " $* " == *" --gtest_list_tests "* ]]; then
    /usr/lib/wine/wine64 "$@" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
fi
exec /usr/lib/wine/wine64 "$@"
