#!/usr/bin/env bash
# Retakes the README's pictures of the program's screens: the Windows x86_64 build under wine,
# driven from outside through a full update and a start without a device, on an Xvfb display of
# its own. The pictures land in docs/pictures; commit them if they changed for a reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake --preset win64 > /dev/null
cmake --build --preset win64 -j "$(nproc)" --target updater dizezuverudodo kldimage

source scripts/display.sh
start_display
trap 'kill "$xvfb_pid" > /dev/null 2>&1 || true' EXIT

python3 tests/outside/end_to_end.py --mode wine --bin build/win64/bin --work "$root/build/pictures" \
    --only full-update,no-device --pictures "$root/docs/pictures"
