#!/usr/bin/env bash
# Builds the update benchmark natively (Release) and for Windows x86_64, runs it natively and
# under wine64 on an Xvfb display of its own, and prints one table of both runs' figures beside
# their goals. Figures only: nothing fails on a slow or busy machine. Arguments go to both runs
# (see update_benchmark --help), e.g. `scripts/benchmark.sh --runs-0ms 5 --runs-1ms 2`.
#
# BENCHMARK_BUILD names the native build folder (default build/benchmark); the Windows build goes
# to the same name with -win64 and its wine prefix to the same name with -wineprefix. Each run's
# full output is kept beside its build as benchmark-output.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build="${BENCHMARK_BUILD:-build/benchmark}"
build_win="${build}-win64"
export WINEPREFIX="$root/${build}-wineprefix"

bash scripts/setup.sh

step() { printf '==== %s\n' "$*" >&2; }

build_target() {
    local folder=$1; shift
    local log="$folder-build.log"
    mkdir -p "$(dirname "$folder")"
    if ! { cmake "$@" -B "$folder" && cmake --build "$folder" -j2 --target update_benchmark dizezuverudodo; } > "$log" 2>&1; then
        tail -n 60 "$log" >&2
        return 1
    fi
    rm -f "$log"
}

step "build native (Release) in $build"
build_target "$build" --preset native -DCMAKE_BUILD_TYPE=Release
step "build win64 in $build_win"
build_target "$build_win" --preset win64

source scripts/display.sh
start_display 171 220
cleanup() {
    /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
    kill "$xvfb_pid" > /dev/null 2>&1 || true
}
trap cleanup EXIT

native_out="$build/benchmark-output.txt"

# A run's lines up to its own table: one per update and hand-over, then the image validation.
progress() { awk 'NF == 0 { exit } { print }' "$1" >&2; }
wine_out="$build_win/benchmark-output.txt"

# The machine is shared: its load beside each run says how far the figures can be trusted.
step "run native (load average $(cut -d' ' -f1-3 /proc/loadavg))"
status=0
"$build/bin/update_benchmark" --tsv "$@" > "$native_out" 2>&1 || status=$?
progress "$native_out"
native_load=$(cut -d' ' -f1-3 /proc/loadavg)

step "run win64 under wine (load average $native_load)"
bash "$root/scripts/wine-run.sh" "$build_win/bin/update_benchmark.exe" --tsv "$@" > "$wine_out" 2>&1 || status=$?
# A Windows console program ends its lines with CR LF.
sed -i 's/\r$//' "$wine_out"
progress "$wine_out"
wine_load=$(cut -d' ' -f1-3 /proc/loadavg)

# One table: the figures in the order the native run printed them, each run's value beside it.
echo
echo "Update engine benchmark: native (Release) and win64 under wine, simulated device"
echo "load average after the native run: $native_load; after the wine run: $wine_load (2 cores)"
awk -F'\t' '
    FNR == 1 { file++ }
    $1 != "figure" { next }
    file == 1 { order[++count] = $2; native[$2] = $3; goal[$2] = $4 }
    file == 2 { wine[$2] = $3; if (! ($2 in goal)) { order[++count] = $2; goal[$2] = $4 } }
    END {
        format = "%-46s %14s %14s   %s\n"
        printf format, "figure", "native", "win64 (wine)", "goal"
        for (i = 1; i <= count; i++)
        {
            name = order[i]
            printf format, name, (name in native) ? native[name] : "-", (name in wine) ? wine[name] : "-", goal[name]
        }
    }' "$native_out" "$wine_out"
echo
echo "full output: $native_out, $wine_out"
exit "$status"
