#!/usr/bin/env bash
# Counts how often the program starts without showing its window (tests/outside/start_count.py,
# on an X display of its own; the builds' ctest start_count runs the same, label "starts").
#     scripts/start-count.sh [--quick] [--limit S] [--build DIR] [--work DIR] [N] [TARGET...]
# TARGET: native, win64 or win32 (all three when none is named), each from BUILD/<target>/bin
# (default build/). N starts per target: 200, or 5 with --quick. The limit is 10 s. Exits
# non-zero when any start showed no window in time or a target cannot run at all. What a failed
# start left stays in WORK/<target>/<start>/ (default build/start-count).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/with-display.sh" python3 "$here/../tests/outside/start_count.py" "$@"
