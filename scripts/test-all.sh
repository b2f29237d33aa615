#!/usr/bin/env bash
# Builds every target and runs every test: native, native under ThreadSanitizer and under
# AddressSanitizer+UndefinedBehaviorSanitizer, and the Windows x86_64 build under wine64, on Xvfb
# displays (the end-to-end scenarios drive the real program there, natively and under wine). Also
# builds the 32-bit Windows product, checks what it imports, builds it a second time elsewhere to
# see it come out the same, byte for byte, and runs it under qemu and wine32 (its window facts,
# end-to-end scenarios and a start without DXGI), fuzzes the update's rules, the image checks,
# the image loader and the reply handling for a short while, and counts native starts.
# Every one of these is a ctest test of its build (ctest --preset <build>); this script installs
# what they need, builds, and asks each build's ctest in turn. Ends with one summary line over
# all ctest tests.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)

# Wine makes file names through the locale's character set: in a plain C locale a name outside
# ASCII cannot be made at all, and the tests use such names.
if [ "$(locale charmap 2> /dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi

step() { printf '\n==== %s (%ds)\n' "$*" $(( $(date +%s) - started )); }

# What the native build needs first: the rest is installed while it compiles.
step "set up for the native build"
bash scripts/setup.sh --native-build || exit 1

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
ccache -M 5G > /dev/null 2>&1 || true

# Builds run one after another in a lane of their own, while the tests of the builds already made
# run in this one: most test time is spent waiting on windows, the device and wine, not on the
# processors. Each build leaves build/.lane/<preset>.ok or .failed; its log stays on failure.
# The 32-bit product comes second, so that the second lane starts its long emulated checks early;
# win64, a short compile, is still made before the native tests have ended.
presets=(native win32 win64 native-tsan native-asan)
lane=build/.lane
build_lane() {
    local preset
    for preset in "${presets[@]}"; do
        # The other builds need what the second part of the set-up installs.
        if [ "$preset" != native ]; then
            while [ ! -e "$lane/setup.ok" ]; do
                [ -e "$lane/setup.failed" ] && { touch "$lane/$preset.failed"; continue 2; }
                sleep 2
            done
        fi
        if { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } \
                > "build/build-$preset.log" 2>&1; then
            rm -f "build/build-$preset.log"
            touch "$lane/$preset.ok"
        else
            touch "$lane/$preset.failed"
        fi
    done
}

# Waits for the build lane to have made the preset; fails, naming it, when the lane has died or
# has not made it within the bound.
build_bound_s=${UPDATER_BUILD_BOUND_S:-3600}
build() {
    local preset=$1 began=$SECONDS
    step "build $preset"
    while [ ! -e "$lane/$preset.ok" ] && [ ! -e "$lane/$preset.failed" ]; do
        if ! kill -0 "$lane_pid" 2> /dev/null && [ ! -e "$lane/$preset.ok" ] && [ ! -e "$lane/$preset.failed" ]; then
            echo "build lane: it ended without building $preset"
            return 1
        fi
        if [ $((SECONDS - began)) -gt "$build_bound_s" ]; then
            echo "build lane: $preset not built within $build_bound_s s"
            return 1
        fi
        sleep 2
    done
    [ -e "$lane/$preset.ok" ] || { echo "build lane: $preset failed"; tail -n 60 "build/build-$preset.log"; return 1; }
}

mkdir -p build
rm -rf "$lane" && mkdir -p "$lane"
build_lane &
lane_pid=$!
failures=0
passed=0
failed=0

export WINEPREFIX="$root/build/wineprefix"
# The lane and every compiler it has running.
stop_tree() {
    local child
    for child in $(pgrep -P "$1"); do stop_tree "$child"; done
    kill "$1" > /dev/null 2>&1 || true
}
cleanup() {
    stop_tree "$lane_pid"
    [ -n "${second_pid:-}" ] && stop_tree "$second_pid"
    WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" > /dev/null 2>&1
    true
}
trap cleanup EXIT

step "set up the rest (the native build goes on)"
if bash scripts/setup.sh; then
    touch "$lane/setup.ok"
else
    touch "$lane/setup.failed"
    echo "set-up FAILED"
    exit 1
fi

# Every wine prefix of the tests (half a dozen) is a copy of this one: wineboot once, not six times.
step "wine prefix template"
export UPDATER_WINE_TEMPLATE="$root/build/wine-template"
rm -rf "$UPDATER_WINE_TEMPLATE"
WINEPREFIX="$UPDATER_WINE_TEMPLATE" bash scripts/wine-prefix.sh --plain > /dev/null
[ -f "$UPDATER_WINE_TEMPLATE/system.reg" ] || { echo "no template prefix: each is made afresh"; unset UPDATER_WINE_TEMPLATE; }

# One display for every test that opens windows.
source scripts/display.sh
start_display 1280x1024x24 || exit 1

# ctest's exit status decides; its summary only gives the counts. Each run is bounded as a whole
# (each test has its own time-out too), so a hang ends the run with the preset named.
ctest_bound_s=${UPDATER_CTEST_BOUND_S:-3600}
run_ctest() {
    local preset=$1
    step "test $preset"
    local log="build/ctest-$preset.log" status
    timeout --kill-after=60 "$ctest_bound_s" ctest --preset "$preset" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    [ "$status" -ne 124 ] || echo "ctest for $preset did not end within $ctest_bound_s s"
    local summary total=0 bad=0
    summary=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<< "$summary")
        bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<< "$summary")
    fi
    if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
        bad=1
    fi
    # Cases that skip themselves (what they need is not on this machine) pass nothing.
    local skipped
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log")
    [ "$skipped" -le $((total - bad)) ] || skipped=0
    passed=$((passed + total - bad - skipped)); failed=$((failed + bad))
    [ "$status" -eq 0 ] || { echo "ctest for $preset FAILED (exit $status)"; failures=$((failures + 1)); }
    campaign_line "$preset"
}

# The build's seeded campaign in one line, from its shards' own (ctest keeps every test's output in
# LastTest.log): the schedules and failures added up, and the schedules a minute of one shard, each
# on one core, on average.
campaign_line() {
    local last="build/$1/Testing/Temporary/LastTest.log"
    [ -f "$last" ] || return 0
    grep -E '^campaign [^ ]+: [0-9]+ schedules, [0-9]+ failed, [0-9]+ a minute$' "$last" \
        | awk '{ build = $2; runs += $3; bad += $5; rate += $7; shards++ }
               END { if (shards) printf "campaign %s %d schedules, %d failed, %.0f a minute\n", build, runs, bad, rate / shards }'
}

# The second lane, on a display of its own, takes each build as soon as it is made; its output is
# shown at the end. First the product's checks (ctest --preset win32: the 32-bit program, run as
# wine32 under qemu's user-mode emulation, judged from outside like the other two builds, with
# images made by the native build's tool), then the sanitizer builds' tests. The ASan+UBSan build
# (clang) holds the libFuzzer targets too: its ctest runs their fuzz runs beside its other tests.
second_lane() {
    exec > build/second-lane.log 2>&1
    passed=0; failed=0; failures=0
    echo "0 1 1" > "$lane/second-lane.counts"
    start_display 1280x1024x24 || return
    local preset
    for preset in win32 native-tsan native-asan; do
        if build "$preset"; then run_ctest "$preset"; else failed=$((failed + 1)); failures=$((failures + 1)); fi
    done
    kill "$xvfb_pid" > /dev/null 2>&1
    echo "$passed $failed $failures" > "$lane/second-lane.counts"
}
second_lane &
second_pid=$!

if build native; then run_ctest native; else failed=$((failed + 1)); failures=$((failures + 1)); fi

step "wine prefix"
rm -rf "$WINEPREFIX"
bash scripts/wine-prefix.sh > /dev/null
if build win64; then run_ctest win64; else failed=$((failed + 1)); failures=$((failures + 1)); fi

step "await the second lane"
second_bound_s=${UPDATER_SECOND_LANE_BOUND_S:-5400}
while kill -0 "$second_pid" 2> /dev/null && [ $(( $(date +%s) - started )) -lt "$second_bound_s" ]; do sleep 5; done
if kill -0 "$second_pid" 2> /dev/null; then
    stop_tree "$second_pid"
    echo "second lane (32-bit product, sanitizers and fuzzing) did not end within $second_bound_s s of the start"
    echo "0 1 1" > "$lane/second-lane.counts"
fi
wait "$second_pid" 2> /dev/null
cat build/second-lane.log
read -r lane_passed lane_failed lane_failures < "$lane/second-lane.counts" || { lane_passed=0; lane_failed=1; lane_failures=1; }
if [ "$lane_failures" -gt 0 ]; then echo "second lane: $lane_failures failing run(s), see above"; fi
passed=$((passed + lane_passed)); failed=$((failed + lane_failed)); failures=$((failures + lane_failures))

step "done"
echo "All ctest runs: native (and its start count), win64 (wine), win32 (the product's checks), native-tsan, native-asan (and the fuzz runs)"
echo "tests: $passed passed, $failed failed"
[ "$failures" -eq 0 ]
