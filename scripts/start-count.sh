#!/usr/bin/env bash
# Counts how often the program starts without showing its window. Each start is a fresh copy of
# the program in a folder of its own beside the simulated device (a device plugged in, no image);
# a start counts as good once a visible window titled "Updater Program" belongs to its process
# within the time limit, and then the program is killed (the count is about start-up only). For
# every start without a window the cause is kept: the exit code or signal, wine's crash lines, and
# the threads' backtraces when the program is still running.
#     scripts/start-count.sh [--quick] [--limit S] [--build DIR] [--work DIR] [N] [native|win64|win32 ...]
# N starts per target (200; 5 with --quick) on the named targets (all three when none is named),
# each from BUILD/<target>/bin (default build/). Exits non-zero when any start showed no window
# or a target cannot run at all. Everything a failed start left stays in WORK/<target>/<start>/
# (default build/start-count).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

count=200
limit=10
build="$root/build"
work="$root/build/start-count"
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) count=5 ;;
        --limit) limit=$2; shift ;;
        --build) build=$2; shift ;;
        --work) work=$2; shift ;;
        native|win64|win32) targets+=("$1") ;;
        *[!0-9]*|"") echo "usage: $0 [--quick] [--limit S] [--build DIR] [--work DIR] [N] [native|win64|win32 ...]" >&2; exit 2 ;;
        *) count=$1 ;;
    esac
    shift
done
[ ${#targets[@]} -gt 0 ] || targets=(native win64 win32)

title="Updater Program"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$work"
work="$(cd "$work" && pwd)"
summary="$work/summary.txt"
: > "$summary"

source "$here/display.sh"
start_display 150 190
openbox > /dev/null 2>&1 &
wm=$!

pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" > /dev/null 2>&1
    [ -f "$work/wineprefix/system.reg" ] && WINEPREFIX="$work/wineprefix" "$wineserver" -k > /dev/null 2>&1
    kill "$wm" "$xvfb_pid" > /dev/null 2>&1
    return 0
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

windows_path() { local path=${1//\//\\}; echo "Z:$path"; }

# The native program's single-instance lock lives in /var/tmp for the whole machine; a private
# /var/tmp keeps copies started by other people's tests from turning a start into a hand-over.
isolate=0
if unshare -m sh -c 'mount --bind /tmp /var/tmp' > /dev/null 2>&1; then
    isolate=1
fi

#==================================================================================================
make_prefix() {
    export WINEPREFIX="$work/wineprefix"
    export WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    rm -rf "$WINEPREFIX"
    local began
    began=$(now)
    bash "$here/wine-prefix.sh" > /dev/null
    # A prefix made before the 32-bit side worked cannot start any 32-bit program.
    if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
        echo "wine prefix $WINEPREFIX has no 32-bit system (syswow64/kernel32.dll missing)" >&2
        return 1
    fi
    # A crash prints its backtrace and ends the program instead of waiting behind a dialog.
    WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
    "$wineserver" -w > /dev/null 2>&1 || true
    echo "fresh wine prefix in $(seconds "$began" "$(now)") s"
}

# The wine server and the desktop stay up between starts, as they would on a running Windows.
warm_wine() {
    local cmd=$1
    "$wineserver" -p > /dev/null 2>&1 || true
    WINEDEBUG=-all "$wine" "$cmd" /c exit > /dev/null 2>&1 || true
}

#==================================================================================================
# Starts copy $2 of target $1 in folder $3 in the background; its process id is left in pid.
launch() {
    local target=$1 folder=$3
    if [ "$target" = native ]; then
        if [ $isolate -eq 1 ]; then
            mkdir -p "$work/native-var-tmp"
            (cd "$folder" && DIZEZUVERUDODO_SCENARIO="$folder/scenario.txt" \
                exec unshare -m sh -c 'mount --bind "$0" /var/tmp && exec "$1"' \
                "$work/native-var-tmp" "$folder/$program" > stdout.txt 2> stderr.txt) &
        else
            (cd "$folder" && DIZEZUVERUDODO_SCENARIO="$folder/scenario.txt" \
                exec "$folder/$program" > stdout.txt 2> stderr.txt) &
        fi
    else
        # Not -all: wine's crash lines and its automatic backtrace are what explain a lost start.
        (cd "$folder" && DIZEZUVERUDODO_SCENARIO="$(windows_path "$folder/scenario.txt")" WINEDEBUG=fixme-all \
            exec "$wine" "./$program" > stdout.txt 2> stderr.txt) &
    fi
    pid=$!
}

window_of() {
    xdotool search --pid "$1" --onlyvisible --name "^$title\$" 2> /dev/null | head -n 1
}

# What the threads of a program that is up but shows no window are doing.
backtraces() {
    local target=$1 process=$2 out=$3
    if [ "$target" = native ]; then
        timeout 120 gdb -p "$process" -batch -ex "info threads" -ex "thread apply all bt" > "$out" 2>&1 || true
    else
        # winedbg names processes by their Windows ids: find ours by the program's name first.
        local wpid
        wpid=$(WINEDEBUG=-all timeout 60 "$wine" winedbg --command "info process" 2> /dev/null \
               | tr -d '\r' | awk -v name="$program" 'index($0, name) { print $1; exit }')
        {
            echo "== winedbg info process"
            WINEDEBUG=-all timeout 60 "$wine" winedbg --command "info process" 2>&1 | tr -d '\r'
            echo "== winedbg info threads"
            WINEDEBUG=-all timeout 60 "$wine" winedbg --command "info threads" 2>&1 | tr -d '\r'
            if [ -n "$wpid" ]; then
                echo "== winedbg backtrace of every thread of process $wpid"
                printf 'attach 0x%s\nbt all\ndetach\nquit\n' "$wpid" \
                    | WINEDEBUG=-all timeout 180 "$wine" winedbg 2>&1 | tr -d '\r'
            fi
            echo "== gdb (unix side)"
            timeout 120 gdb -p "$process" -batch -ex "info threads" -ex "thread apply all bt" 2>&1
        } > "$out" 2>&1 || true
    fi
}

crash_lines() {
    grep -a -E -m 5 "Unhandled exception|Unhandled page fault|illegal instruction|Assertion|terminate called|Segmentation|could not load|err:" "$1" || true
}

#==================================================================================================
count_target() {
    local target=$1 bin="$build/$1/bin" library=""
    case "$target" in
        native) program=REDOZOVAZOZEzadovOvavezu; library=libdizezuverudodo.so ;;
        *)      program=REDOZOVAZOZEzadovOvavezu.exe; library=dizezuverudodo.dll ;;
    esac
    if [ ! -f "$bin/$program" ] || [ ! -f "$bin/$library" ]; then
        echo "$target: not built ($bin/$program and $library needed)" | tee -a "$summary"
        return 1
    fi

    if [ "$target" != native ]; then
        make_prefix
        if [ "$target" = win32 ]; then warm_wine 'C:\windows\syswow64\cmd.exe'; else warm_wine cmd; fi
    fi

    local folder="$work/$target" failed=0 began start seen waited code cause state
    local causes=() times=()
    rm -rf "$folder"
    mkdir -p "$folder"
    began=$(now)
    echo "==== $target: $count starts, $limit s each for the window"

    for n in $(seq -f %03g 1 "$count"); do
        local run="$folder/$n"
        mkdir -p "$run"
        cp "$bin/$program" "$bin/$library" "$run/"
        printf 'device 1 0x25\n' > "$run/scenario.txt"

        start=$(now)
        launch "$target" "$n" "$run"
        seen=""
        state="running"
        while :; do
            if [ -n "$(window_of "$pid")" ]; then seen=$(now); break; fi
            if ! kill -0 "$pid" 2> /dev/null; then state="ended"; break; fi
            waited=$(seconds "$start" "$(now)")
            awk -v w="$waited" -v l="$limit" 'BEGIN { exit !(w >= l) }' && break
            sleep 0.1
        done

        if [ -n "$seen" ]; then
            times+=("$(seconds "$start" "$seen")")
            kill -KILL "$pid" 2> /dev/null || true
            wait "$pid" 2> /dev/null || true
            pid=""
            rm -rf "$run"
            continue
        fi

        failed=$((failed + 1))
        if [ "$state" = running ]; then
            {
                echo "windows of process $pid (any title, visible or not):"
                for w in $(xdotool search --pid "$pid" 2> /dev/null); do
                    echo "  $w \"$(xdotool getwindowname "$w" 2> /dev/null)\""
                done
            } > "$run/windows.txt"
            backtraces "$target" "$pid" "$run/threads.txt"
            kill -KILL "$pid" 2> /dev/null || true
            wait "$pid" 2> /dev/null || true
            cause="still running after $limit s, no window; threads in $run/threads.txt"
        else
            code=0
            wait "$pid" || code=$?
            if [ "$target" = native ] && [ $code -gt 128 ]; then
                cause="killed by signal $(kill -l $((code - 128)))"
            else
                cause="ended with exit code $code"
            fi
            local crash
            crash=$(crash_lines "$run/stderr.txt" | tr '\r\n' '  ')
            [ -z "$crash" ] || cause="$cause: $crash"
        fi
        pid=""
        causes+=("start $n: $cause")
        echo "$target start $n: $cause"
    done

    # A leftover copy would hold the single-instance lock and spoil whatever runs next.
    if [ "$target" != native ]; then
        "$wineserver" -k > /dev/null 2>&1 || true
    fi

    local total per
    total=$(seconds "$began" "$(now)")
    per=$(awk -v t="$total" -v n="$count" 'BEGIN { printf "%.2f", t / n }')
    local figures
    figures=$(printf '%s\n' "${times[@]:-}" | sort -n | awk 'NF { v[++n] = $1 } END {
        if (n) printf "window after median %.2f s, max %.2f s", v[int((n + 1) / 2)], v[n]; else printf "no window seen" }')
    {
        echo "$target: $count starts, $failed without a window ($figures; $per s per start)"
        for c in "${causes[@]:-}"; do [ -z "$c" ] || echo "  $c"; done
    } | tee -a "$summary"
    [ $failed -eq 0 ]
}

status=0
for target in "${targets[@]}"; do
    count_target "$target" || status=1
done
echo "==== summary ($work/summary.txt)"
cat "$summary"
exit $status
