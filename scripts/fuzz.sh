#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan), makes their seed
# corpora with the kldimage tool of the same build (images, reply scripts from its reply-script
# builder, and the seeds of the in-memory targets), and runs each target. Prints per target the
# executions, the executions per second and any crash; exits non-zero when a target crashed or an
# in-memory target fell short of its executions (the inputs are kept under build/<preset>/fuzz/).
#
#   scripts/fuzz.sh [seconds-per-short-target]
#
# The targets that need no file and no window (update_protocol: the update's rules; image_check:
# the image checks and the choice among names) run FUZZ_RUNS executions each (default 1000000);
# those that go through the file system (image_loader) or the real window (reply_handling) are
# slow by nature and get the given seconds each (default 60).
#
# FUZZ_PRESET names the build (native-fuzz unless set: optimised for long runs; the test command
# uses its ASan+UBSan build, native-asan, which holds the same targets).
#
# FUZZ_SEED fixes libFuzzer's random seed (the test command uses one, so that a run that finds
# something can be repeated); unset, every run explores afresh.
#
# Uses $DISPLAY when set (JUCE's GUI start-up wants an X display); otherwise starts an Xvfb of its
# own for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
    exit 2
fi

bash scripts/setup.sh

preset="${FUZZ_PRESET:-native-fuzz}"
build="$root/build/$preset"
work="$build/fuzz"
step() { printf '==== %s\n' "$*" >&2; }

step "build $preset"
log="$build-build.log"
mkdir -p "$root/build"
if ! { cmake --preset "$preset" && cmake --build "$build" -j2 --target fuzz_image_loader fuzz_reply_handling fuzz_update_protocol fuzz_image_check kldimage; } > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    exit 1
fi
rm -f "$log"
bin="$build/bin"

xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" > /dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    source scripts/display.sh
    start_display 301 340
fi

#==============================================================================
# Seeds. Every input of the image loader starts with a flags byte (see FuzzImageLoader.cpp):
# 0x00 and the file itself, 0x01/0x03 and patches over a good image, 0x04/0x08 for the names.
seeds="$work/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/image_loader" "$seeds/reply_handling"

step "seeds"
images="$work/images"
rm -rf "$images" && mkdir -p "$images"
kld() { "$bin/kldimage" make "$images/$1" "${@:2}" > /dev/null; }
kld good.bin --version 1.10 --stamp 0x20251231 --seed 3
kld size-over.bin --size 0x200001
kld size-small.bin --size 4096
kld bad-crc.bin --bad-crc
kld bad-stamp.bin --bad-stamp
kld bad-version.bin --bad-version
kld version-1.0A.bin --version 1.0A --stamp 0x20151231

raw() { { printf '\x00'; cat; } > "$seeds/image_loader/$1"; }
for f in "$images"/*.bin; do raw "file-$(basename "$f" .bin)" < "$f"; done
head -c 0 "$images/good.bin" | raw short-empty
head -c 1 "$images/good.bin" | raw short-1
head -c 100 "$images/good.bin" | raw short-100
head -c $((0x1DFFFE)) "$images/good.bin" | raw short-cut-in-stamp

# Patches: a 3-byte big-endian offset and the byte to put there.
overlay() { printf "$2" > "$seeds/image_loader/$1"; }
overlay patch-none '\x01'
overlay patch-month-13 '\x03\x1d\xff\xfe\x13'
overlay patch-comma '\x03\x1d\x00\x01\x2c'
overlay patch-version-high '\x03\x1d\x00\x03\x80'
overlay patch-payload-crc-fixed '\x03\x00\x10\x00\xaa'
overlay patch-payload-crc-broken '\x01\x1e\x00\x00\x01'
overlay names-plain '\x00kldbr1__v099.bin\nkldbr1__v100.bin\nKLDBR1__V100.BIN\nkldbr1__v1000.bin\nkldbr1__v000.bin'
overlay names-prefixed-listed '\x0c 12.bin\n+13.bin\n-14.bin\n7a.bin\n012.BIN\n.bin'

# Reply scripts (see FuzzReplyHandling.cpp), made by the reply-script builder: the opening
# queries answered in every way that matters, and the first block of a transfer.
"$bin/kldimage" reply-seeds "$seeds/reply_handling" > /dev/null

# The in-memory targets' seeds (see FuzzUpdateProtocol.cpp and FuzzImageCheck.cpp).
"$bin/kldimage" core-seeds "$seeds" > /dev/null

#==============================================================================
runs_wanted="${FUZZ_RUNS:-1000000}"
verdicts="$work/verdicts"
rm -rf "$verdicts" && mkdir -p "$verdicts"

# run_target NAME MAX_LEN seconds|runs [libFuzzer options...]: one target's run, its summary line
# left in $verdicts/NAME (the targets run two at a time, each in a process of its own).
run_target() {
    local name=$1 max_len=$2 budget=$3; shift 3
    local corpus="$work/corpus/$name" artifacts="$work/artifacts/$name" out="$work/$name.log"
    mkdir -p "$corpus" "$artifacts"

    local limit
    if [ "$budget" = runs ]; then
        # A guard only: the executions decide when the run ends.
        limit=(-runs="$runs_wanted" -max_total_time=900)
        step "fuzz $name for $runs_wanted executions"
    else
        limit=(-max_total_time="$seconds")
        step "fuzz $name for ${seconds}s"
    fi

    # Inputs an earlier run left in the artifact folder stay there, but judge nothing now.
    local began="$work/.began-$name"
    touch "$began"

    local rc=0
    (cd "$work" && "$bin/fuzz_$name" "$corpus" "$seeds/$name" \
        "${limit[@]}" -max_len="$max_len" -rss_limit_mb=4096 -timeout=60 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 ${FUZZ_SEED:+-seed="$FUZZ_SEED"} "$@") > "$out" 2>&1 || rc=$?

    local runs speed crashes
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out" | tail -n 1)
    crashes=$(find "$artifacts" -type f -newer "$began" | wc -l)

    local verdict="no crash"
    if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
        verdict="CRASH (exit $rc; inputs in $artifacts)"
        grep -E "^(==[0-9]+==ERROR|SUMMARY|fuzz_[a-z_]+:)" "$out" | head -n 5 >&2 || true
    elif [ "$budget" = runs ] && [ "${runs:-0}" -lt "$runs_wanted" ]; then
        verdict="SHORT (fewer than $runs_wanted executions)"
    fi

    printf '%-16s executions %-8s exec/s %-6s %s\n' "$name" "${runs:-?}" "${speed:-?}" "$verdict" > "$verdicts/$name"
}

# Each libFuzzer run keeps one processor busy; two at a time keep both. (The pairs are waited for
# by their ids: the display server started above runs in the background too.)
# The update's rules: shapes and a reply action for each of a few hundred exchanges.
run_target update_protocol 512 runs &
first=$!
# A 512-byte image and its flags byte fit, and patches over it.
run_target image_check 1024 runs &
wait "$first" $!
# One image of 2 MiB and its flags byte fit; the reply scripts stay a few records long.
run_target image_loader $((0x200001)) seconds &
first=$!
run_target reply_handling 4096 seconds &
wait "$first" $!

printf '\n'
status=0
for name in update_protocol image_check image_loader reply_handling; do
    if [ -f "$verdicts/$name" ]; then
        cat "$verdicts/$name"
        grep -q ' no crash$' "$verdicts/$name" || status=1
    else
        echo "$name: no verdict"
        status=1
    fi
done
printf 'logs and corpora: %s\n' "$work"
exit $status
