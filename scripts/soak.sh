#!/usr/bin/env bash
# The full soak: 100 (or the given number of) consecutive simulated full updates in one process,
# natively (Release) and, with `--wine`, also the Windows x86_64 build under wine64. Each run
# prints its memory, handle and thread figures and fails on an update that does not complete or
# on anything left behind. The test suite runs the same test in a short form.
#     scripts/soak.sh [updates] [--wine]
# SOAK_BUILD names the native build folder (default build/soak; the Windows one adds -win64).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

updates=100
wine=0
for argument in "$@"; do
    case "$argument" in
        --wine) wine=1 ;;
        *) updates=$argument ;;
    esac
done

build="${SOAK_BUILD:-build/soak}"
bash scripts/setup.sh
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)" --target update_soak
if [ $wine -eq 1 ]; then
    cmake --preset win64 -B "$build-win64" -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$build-win64" -j "$(nproc)" --target update_soak
fi

source scripts/display.sh
start_display
export WINEPREFIX="$root/$build-wineprefix"
cleanup() {
    /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
    kill "$xvfb_pid" > /dev/null 2>&1 || true
}
trap cleanup EXIT

export UPDATER_SOAK_UPDATES=$updates
echo "==== native: $updates updates"
"$build/bin/update_soak" --gtest_color=no
if [ $wine -eq 1 ]; then
    echo "==== win64 under wine: $updates updates"
    [ -f "$WINEPREFIX/system.reg" ] || bash scripts/wine-prefix.sh > /dev/null
    # Passed on to the Windows program through wine's environment.
    bash scripts/wine-run.sh "$build-win64/bin/update_soak.exe" --gtest_color=no
fi
