#!/usr/bin/env bash
# Builds the updater and runs it beside the simulated KELDAR BRIMO with a freshly made demo image.
# Installs what it needs first. Set UPDATER_DEMO_TARGET=win64 to run the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

target="${UPDATER_DEMO_TARGET:-native}"
# Only what the demo run needs: wine and the rest only for the Windows build.
if [ "$target" = win64 ]; then bash scripts/setup.sh; else bash scripts/setup.sh --native-demo; fi

cmake --preset native > /dev/null
cmake --build --preset native --target updater kldimage dizezuverudodo
if [ "$target" = win64 ]; then
    cmake --preset win64 > /dev/null
    cmake --build --preset win64 --target updater dizezuverudodo
fi

demo="$root/build/demo-$target"
rm -rf "$demo" && mkdir -p "$demo"
cp build/$target/bin/REDOZOVAZOZEzadovOvavezu* build/$target/bin/*dizezuverudodo* "$demo/"

# The demo image: version 1.10, stamped 2025-12-31; the simulated device holds version 1.02.
build/native/bin/kldimage make "$demo/kldbr1__v110.bin" --version 1.10 --stamp 0x20251231
cat > "$demo/scenario.txt" <<SCENARIO
# The simulated device for the demo: one KELDAR BRIMO with firmware 1.02.
device 1 0x25
firmware-version 0x0102
device-version 1.02
device-stamp 0x20240315
latency-ms 1
block-busy-polls 3
completion-polls 400
record $demo/written.txt
SCENARIO
export DIZEZUVERUDODO_SCENARIO="$demo/scenario.txt"

echo "Demo folder: $demo"
echo "Press OK, then Start, then OK at the end."
if [ "$target" = win64 ]; then
    export WINEPREFIX="$root/build/wineprefix"
    [ -f "$WINEPREFIX/system.reg" ] || bash scripts/wine-prefix.sh > /dev/null
    cd "$demo" && exec bash "$root/scripts/wine-run.sh" ./REDOZOVAZOZEzadovOvavezu.exe
else
    cd "$demo" && exec ./REDOZOVAZOZEzadovOvavezu
fi
