#!/usr/bin/env bash
# Builds the update benchmark natively (Release) and for Windows x86_64, runs it natively and
# under wine64 on an Xvfb display of its own, and prints one table of both runs' figures beside
# their goals. Figures only: nothing fails on a slow or busy machine. Arguments go to both runs
# (see update_benchmark --help), e.g. `scripts/benchmark.sh --runs-0ms 5 --runs-1ms 2`.
#
# Then the exchange runs (update_benchmark --exchange-run): full updates through the program's own
# window, shown as a user sees it, every exchange timed on the simulated device's own clock from
# the moment its reply is announced (the input message posted) to the moment the next command
# arrives; natively, and under wine with each update followed by one of the plain Win32 peer
# (tests/benchmark/PlainPeer.cpp), the simplest program making the same update with the same
# commands and waits. Two more tables: the exchange latency, and the two Prepare-to-Finish times
# with their ratio. BENCHMARK_EXCHANGE_RUNS sets the updates (pairs under wine) of the exchange
# runs (3); BENCHMARK_EXCHANGE_ONLY=1 leaves out the first part.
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
    local targets=(update_benchmark dizezuverudodo)
    # The plain Win32 peer is a Windows program only.
    [[ " $* " == *" win64 "* ]] && targets+=(plain_peer)
    if ! { cmake "$@" -B "$folder" && cmake --build "$folder" -j2 --target "${targets[@]}"; } > "$log" 2>&1; then
        tail -n 60 "$log" >&2
        return 1
    fi
    rm -f "$log"
}

step "build native (Release) in $build"
build_target "$build" --preset native -DCMAKE_BUILD_TYPE=Release
step "build win64 (Release) in $build_win"
build_target "$build_win" --preset win64 -DCMAKE_BUILD_TYPE=Release

source scripts/display.sh
start_display
wm_pid=""
cleanup() {
    /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
    [ -n "$wm_pid" ] && kill "$wm_pid" > /dev/null 2>&1
    kill "$xvfb_pid" > /dev/null 2>&1 || true
}
trap cleanup EXIT

status=0
exchange_runs="${BENCHMARK_EXCHANGE_RUNS:-3}"
[ -f "$WINEPREFIX/system.reg" ] || bash scripts/wine-prefix.sh > /dev/null

if [ "${BENCHMARK_EXCHANGE_ONLY:-0}" != 1 ]; then
    native_out="$build/benchmark-output.txt"

    # A run's lines up to its own table: one per update and hand-over, then the image validation.
    progress() { awk 'NF == 0 { exit } { print }' "$1" >&2; }
    wine_out="$build_win/benchmark-output.txt"

    # The machine is shared: its load beside each run says how far the figures can be trusted.
    step "run native (load average $(cut -d' ' -f1-3 /proc/loadavg))"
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
fi

#==============================================================================
native_exchange="$build/exchange-output.txt"
wine_exchange="$build_win/exchange-output.txt"

# Natively the window asks to stay on top, which needs a window manager; wine's own desktop needs none.
openbox > /dev/null 2>&1 &
wm_pid=$!
step "exchange runs native, $exchange_runs updates in the program's window (load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/bin/update_benchmark" --exchange-run --runs "$exchange_runs" > "$native_exchange" 2>&1 || status=$?
grep '^updater' "$native_exchange" >&2 || true
native_load=$(cut -d' ' -f1-3 /proc/loadavg)
kill "$wm_pid" > /dev/null 2>&1 || true
wm_pid=""

step "exchange runs under wine, $exchange_runs updates each of the program and the plain peer in turn (load average $native_load)"
(cd "$build_win/bin" && bash "$root/scripts/wine-run.sh" update_benchmark.exe --exchange-run --runs "$exchange_runs" \
    --peer plain_peer.exe) > "$wine_exchange" 2>&1 || status=$?
sed -i 's/\r$//' "$wine_exchange"
grep -E '^(updater|plain peer)' "$wine_exchange" >&2 || true
wine_load=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Exchange latency: from a reply's input message posted to the next command's arrival, on the simulated"
echo "device's clock; full updates through the program's own window. \"mandated\" gaps hold the worker's 1 ms"
echo "pass wait or its 100 ms wait before a block-status poll; all others are counted apart from them."
echo "$(date '+%Y-%m-%d %H:%M'); load average after the native runs: $native_load; after the wine runs: $wine_load (2 cores)"
awk -F'\t' '
    FNR == 1 { file++ }
    $1 != "exchange" { next }
    file == 1 { order[++count] = $2; native[$2] = $3 }
    file == 2 { wine[$2] = $3; if (! ($2 in native)) order[++count] = $2 }
    END {
        goal["gap median us"] = "<= 10 (native)"
        goal["gaps over 5 ms without a mandated wait"] = "0"
        format = "%-56s %14s %14s   %s\n"
        printf format, "figure", "native", "win64 (wine)", "goal"
        for (i = 1; i <= count; i++)
        {
            name = order[i]
            printf format, name, (name in native) ? native[name] : "-", (name in wine) ? wine[name] : "-", (name in goal) ? goal[name] : ""
        }
    }' "$native_exchange" "$wine_exchange"

echo
echo "Full update under wine, Prepare to Finish on the simulated device's clock: the program in its window"
echo "and the plain Win32 peer in turn (the peer's own exchange figures as \"peer\")"
awk -F'\t' '
    $1 == "peer" || $1 == "compare" {
        name = ($1 == "peer" ? "peer: " : "") $2
        printf "%-56s %14s   %s\n", name, $3, (name ~ /updater \/ peer/) ? "<= 0.9" : ((name ~ /same commands/) ? "yes" : "")
    }' "$wine_exchange"
echo
echo "full output: $native_exchange, $wine_exchange"
exit "$status"
