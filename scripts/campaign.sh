#!/usr/bin/env bash
# A long soak of the seeded fault campaign (tests/campaign/): N schedules from seed S on (1 unless
# given), natively in a Release build, cut into one process per core so that they run side by
# side. Each process prints its failing seeds, their schedules in words and the smallest schedule
# that still fails, and its own `campaign native:` line; the last line here adds them up.
#     scripts/campaign.sh --runs N [--seed S] [--jobs J]
# CAMPAIGN_BUILD names the build folder (default build/campaign).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000
seed=1
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        *) echo "usage: scripts/campaign.sh --runs N [--seed S] [--jobs J]" >&2; exit 2 ;;
    esac
done

build="${CAMPAIGN_BUILD:-build/campaign}"
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$jobs" --target campaign

# Each process its own runtime folder, as the program's single-instance lock is per user.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
per=$(( (runs + jobs - 1) / jobs ))
started=$(date +%s)
pids=()
for (( j = 0; j < jobs; ++j )); do
    first=$(( seed + j * per ))
    count=$(( runs - j * per < per ? runs - j * per : per ))
    [ "$count" -gt 0 ] || break
    mkdir -p "$out/run$j"
    XDG_RUNTIME_DIR="$out/run$j" "$build/bin/campaign" --seed "$first" --runs "$count" --build native > "$out/$j.txt" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
cat "$out"/*.txt
elapsed=$(( $(date +%s) - started ))
awk -v elapsed="$elapsed" '/^campaign native: / { n += $3; m += $5 }
    END { printf "campaign soak: %d schedules, %d failed, %.0f a minute over all processes\n", n, m, elapsed > 0 ? n * 60 / elapsed : 0 }' "$out"/*.txt
exit $status
