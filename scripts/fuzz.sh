#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) and runs them as the build's ctest tests
# (label "fuzz", tests/fuzz/FuzzRuns.cmake): their seed corpora made first with the kldimage tool
# of the same build (reply scripts from its reply-script builder, and the seeds of the image and
# update targets), then each target, two at a time. Prints per target the executions, the
# executions per second and any crash; exits non-zero when a target crashed or fell short of its
# executions (the inputs are kept under build/<preset>/fuzz/).
#
#   scripts/fuzz.sh
#
# Every target runs on the engine alone, in memory: no window, no file, no thread. update_protocol
# (the update's rules) and image_check (the image checks and the choice among names) run
# FUZZ_RUNS executions each (default 1000000); image_loader (the load on bytes and the listing's
# name rule) and reply_handling (the simulator's reply script against the rules), which do more
# for each input, run FUZZ_SHORT_RUNS each (default 100000).
#
# FUZZ_PRESET names the build (native-fuzz unless set: optimised for long runs; the test command
# runs the same tests in its ASan+UBSan build, native-asan, with a fixed seed).
#
# FUZZ_SEED fixes libFuzzer's random seed (the test command uses one, so that a run that finds
# something can be repeated); unset, every run explores afresh.
#
# The ctest tests call the two steps themselves:
#   scripts/fuzz.sh --seeds KLDIMAGE WORK
#   scripts/fuzz.sh --run NAME MAX_LEN EXECUTIONS PROGRAM WORK [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
step() { printf '==== %s\n' "$*" >&2; }

#==============================================================================
# Seeds. The image loader reads its input as the image check does (see ImageReference.h): its
# seeds are the image check's, and names for the listing's rule (flags 0x08 and 0x0c).
make_seeds() {
    local tool=$1 seeds="$2/seeds"
    rm -rf "$seeds"
    mkdir -p "$seeds/image_loader" "$seeds/reply_handling"
    "$tool" core-seeds "$seeds" > /dev/null
    cp "$seeds/image_check/"* "$seeds/image_loader/"

    overlay() { printf "$2" > "$seeds/image_loader/$1"; }
    overlay names-listed '\x08kldbr1__v099.bin\nKLDBR1__V100.BIN\nkldbr1__v1000.bin\nkldbr1__v.bin\nkldbr1__v1.bi\nxkldbr1__v100.bin'
    overlay names-prefixed-listed '\x0c 12.bin\n+13.bin\n-14.bin\n7a.bin\n012.BIN\n.bin'

    # Reply scripts (see FuzzReplyHandling.cpp), made by the reply-script builder: the opening
    # queries answered in every way that matters, and the first block of a transfer.
    "$tool" reply-seeds "$seeds/reply_handling" > /dev/null
    echo "seeds in $seeds"
}

# One target's run; its summary line is printed and left in WORK/verdicts/NAME.
run_target() {
    local name=$1 max_len=$2 runs_wanted=$3 program=$4 work=$5 seed=${6:-}
    local corpus="$work/corpus/$name" artifacts="$work/artifacts/$name" out="$work/$name.log"
    mkdir -p "$corpus" "$artifacts" "$work/verdicts"
    rm -f "$work/verdicts/$name"

    # The time is a guard only: the executions decide when the run ends.
    local limit=(-runs="$runs_wanted" -max_total_time=900)
    step "fuzz $name for $runs_wanted executions"

    # Inputs an earlier run left in the artifact folder stay there, but judge nothing now.
    local began="$work/.began-$name"
    touch "$began"

    local rc=0
    (cd "$work" && "$program" "$corpus" "$work/seeds/$name" \
        "${limit[@]}" -max_len="$max_len" -rss_limit_mb=4096 -timeout=60 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 ${seed:+-seed="$seed"}) > "$out" 2>&1 || rc=$?

    local runs speed crashes
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out" | tail -n 1)
    crashes=$(find "$artifacts" -type f -newer "$began" | wc -l)

    local verdict="no crash"
    if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
        verdict="CRASH (exit $rc; inputs in $artifacts)"
        grep -E "^(==[0-9]+==ERROR|SUMMARY|fuzz_[a-z_]+:)" "$out" | head -n 5 >&2 || true
    elif [ "${runs:-0}" -lt "$runs_wanted" ]; then
        verdict="SHORT (fewer than $runs_wanted executions)"
    fi

    printf '%-16s executions %-8s exec/s %-6s %s\n' "$name" "${runs:-?}" "${speed:-?}" "$verdict" | tee "$work/verdicts/$name"
    [ "$verdict" = "no crash" ]
}

case "${1:-}" in
    --seeds) [ "$#" -eq 3 ] || { echo "usage: scripts/fuzz.sh --seeds KLDIMAGE WORK" >&2; exit 2; }
             make_seeds "$2" "$3"; exit ;;
    --run)   [ "$#" -ge 6 ] || { echo "usage: scripts/fuzz.sh --run NAME MAX_LEN EXECUTIONS PROGRAM WORK [SEED]" >&2; exit 2; }
             shift; run_target "$@"; exit ;;
    "") ;;
    *) echo "usage: scripts/fuzz.sh (FUZZ_RUNS, FUZZ_SHORT_RUNS, FUZZ_PRESET, FUZZ_SEED in the environment)" >&2
       exit 2 ;;
esac

#==============================================================================
bash scripts/setup.sh

preset="${FUZZ_PRESET:-native-fuzz}"
build="$root/build/$preset"
work="$build/fuzz"

step "build $preset"
log="$build-build.log"
mkdir -p "$root/build"
if ! { cmake --preset "$preset" -DUPDATER_FUZZ_RUNS="${FUZZ_RUNS:-1000000}" \
           -DUPDATER_FUZZ_SHORT_RUNS="${FUZZ_SHORT_RUNS:-100000}" -DUPDATER_FUZZ_SEED="${FUZZ_SEED:-}" \
       && cmake --build "$build" -j2 --target fuzz_image_loader fuzz_reply_handling fuzz_update_protocol fuzz_image_check kldimage; } > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    exit 1
fi
rm -f "$log"

# Each libFuzzer run keeps one processor busy; two at a time keep both.
rm -rf "$work/verdicts"
status=0
ctest --test-dir "$build" -L '^fuzz$' -j2 --output-on-failure || status=1

printf '\n'
for name in update_protocol image_check image_loader reply_handling; do
    if [ -f "$work/verdicts/$name" ]; then
        cat "$work/verdicts/$name"
    else
        echo "$name: no verdict"
        status=1
    fi
done
printf 'logs and corpora: %s\n' "$work"
exit $status
