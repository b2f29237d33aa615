#!/usr/bin/env bash
# Counts how often the program starts without showing its window. Each start is a fresh copy of
# the program in a folder of its own beside the simulated device (a device plugged in, no image);
# a start is good once a visible window titled "Updater Program" belongs to its process within
# the limit, and the program is then killed (the count is about start-up only). For every start
# without a window the cause is kept: the exit code or signal and wine's crash lines, or, when the
# program is still running at the limit, its threads' backtraces and whether a window came later.
#     scripts/start-count.sh [--quick] [--limit S] [--build DIR] [--work DIR] [N] [TARGET...]
# TARGET: native, win64 or win32 (all three when none is named), each from BUILD/<target>/bin
# (default build/). N starts per target: 200, or 5 with --quick. The limit is 10 s. Exits
# non-zero when any start showed no window in time or a target cannot run at all. What a failed
# start left stays in WORK/<target>/<start>/ (default build/start-count).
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
        *[!0-9]*|"")
            echo "usage: $0 [--quick] [--limit S] [--build DIR] [--work DIR] [N] [native|win64|win32 ...]" >&2
            exit 2 ;;
        *) count=$1 ;;
    esac
    shift
done
[ ${#targets[@]} -gt 0 ] || targets=(native win64 win32)

# A start that misses the limit is still watched this long, to tell a slow start from a lost one.
patience=60
title="Updater Program"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$work"
work="$(cd "$work" && pwd)"
summary="$work/summary.txt"
: > "$summary"

source "$here/display.sh"
start_display
openbox > /dev/null 2>&1 &
wm=$!

pid=""
helper=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" > /dev/null 2>&1
    [ -n "$helper" ] && kill -KILL "$helper" > /dev/null 2>&1
    [ -f "$work/wineprefix/system.reg" ] && WINEPREFIX="$work/wineprefix" "$wineserver" -k > /dev/null 2>&1
    kill "$wm" "$xvfb_pid" > /dev/null 2>&1 || true
    return 0
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
reached() { awk -v a="$1" -v b="$(now)" -v l="$2" 'BEGIN { exit !(b - a >= l) }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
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
    local began
    began=$(now)
    bash "$here/wine-prefix.sh" > /dev/null
    # A prefix made before the 32-bit side worked cannot start any 32-bit program.
    if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
        echo "wine prefix $WINEPREFIX has no 32-bit system (syswow64/kernel32.dll missing)" >&2
        return 1
    fi
    # A crash prints its backtrace and ends the program instead of waiting behind a dialog.
    WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        > /dev/null 2>&1
    "$wineserver" -w > /dev/null 2>&1 || true
    echo "fresh wine prefix in $(seconds "$began" "$(now)") s"
}

# The wine server and its desktop stay up between starts, as Windows does between a user's
# starts: a small program of the same width brings them up once, before the count.
warm_wine() {
    local notepad=$1 began
    began=$(now)
    "$wineserver" -p > /dev/null 2>&1 || true
    WINEDEBUG=-all "$wine" "$notepad" > /dev/null 2>&1 &
    helper=$!
    # Found by its title: wine hands the builtin program to a process of its own.
    while ! reached "$began" "$patience" && [ -z "$(xdotool search --onlyvisible --name Notepad 2> /dev/null)" ]; do
        sleep 0.2
    done
    kill -KILL "$helper" > /dev/null 2>&1 || true
    wait "$helper" 2> /dev/null || true
    helper=""
    echo "wine desktop up in $(seconds "$began" "$(now)") s"
}

#==================================================================================================
# Starts the copy in folder $2 for target $1 in the background; its process id is left in pid.
launch() {
    local target=$1 folder=$2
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
        (cd "$folder" && DIZEZUVERUDODO_SCENARIO="$(windows_path "$folder/scenario.txt")" \
            WINEDEBUG=fixme-all exec "$wine" "./$program" > stdout.txt 2> stderr.txt) &
    fi
    pid=$!
}

# The processes of the copy in folder $1 other than the one started: a 32-bit program under wine64
# runs in a process that wine's start.exe makes for it, which names the copy on its command line.
copies_in() {
    local named p
    if [ "$target" = native ]; then named="$1/$program"; else named=$(windows_path "$1/$program"); fi
    for p in $(pgrep -f "$program" 2> /dev/null); do
        tr '\0' ' ' < "/proc/$p/cmdline" 2> /dev/null | grep -qF "$named" && echo "$p"
    done
    return 0
}

# Whether the copy started as process $1 in folder $2 shows its window.
has_window() {
    local w owner
    for w in $(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null); do
        owner=$(xdotool getwindowpid "$w" 2> /dev/null) || continue
        [ "$owner" = "$1" ] && return 0
        grep -qx "$owner" <<< "$(copies_in "$2")" && return 0
    done
    return 1
}

# Ends the copy started as process $1 in folder $2, with every process it made.
end_copy() {
    kill -KILL "$1" $(copies_in "$2") > /dev/null 2>&1 || true
    wait "$1" 2> /dev/null || true
}

# Adds the nearest symbol to each frame winedbg could only give as module+offset.
symbolize() {
    local tools=$1; shift
    python3 -c '
import bisect, re, subprocess, sys
nm, objdump, files = sys.argv[1], sys.argv[2], sys.argv[3:]
tables = {}
for path in files:
    base = 0
    for line in subprocess.run([objdump, "-p", path], capture_output=True, text=True).stdout.splitlines():
        if line.startswith("ImageBase"):
            base = int(line.split()[1], 16)
    symbols = sorted((int(p[0], 16), p[2]) for p in
                     (line.split(" ", 2) for line in subprocess.run([nm, "-C", "--defined-only", path],
                                                                    capture_output=True, text=True).stdout.splitlines())
                     if len(p) == 3 and p[1] in ("T", "t"))
    name = path.rsplit("/", 1)[-1].rsplit(".", 1)[0].lower()
    tables[name] = (base, [a for a, _ in symbols], [n for _, n in symbols])
frame = re.compile(r" in (\S+) \(\+0x([0-9a-f]+)\)")
for line in sys.stdin:
    line = line.rstrip("\n")
    found = frame.search(line)
    if found and found.group(1) in tables:
        base, addresses, names = tables[found.group(1)]
        target = base + int(found.group(2), 16)
        i = bisect.bisect_right(addresses, target) - 1
        if i >= 0:
            line += "  <%s+0x%x>" % (names[i], target - addresses[i])
    print(line)
' "$tools-nm" "$tools-objdump" "$@"
}

# What the threads of a program that is up but shows no window are doing.
backtraces() {
    local target=$1 process=$2 folder=$3
    if [ "$target" = native ]; then
        timeout 120 gdb -p "$process" -batch -ex "info threads" -ex "thread apply all bt" \
            > "$folder/threads.txt" 2>&1 || true
        return 0
    fi
    # The 32-bit program is examined by the 32-bit debugger; winedbg knows processes by their
    # Windows ids, so ours is looked up by name first.
    local debugger=winedbg tools=x86_64-w64-mingw32 wpid
    if [ "$target" = win32 ]; then debugger='C:\windows\syswow64\winedbg.exe'; tools=i686-w64-mingw32; fi
    WINEDEBUG=-all timeout 60 "$wine" "$debugger" --command "info threads" 2> /dev/null | tr -d '\r' \
        > "$folder/wine-threads.txt" || true
    wpid=$(awk -v name="$program" '/^[0-9a-f]/ && index($0, name) { print $1; exit }' "$folder/wine-threads.txt")
    if [ -z "$wpid" ]; then
        echo "no Windows process named $program" > "$folder/threads.txt"
        return 0
    fi
    # Thread by thread: "bt all" would walk every process of the prefix, which takes minutes.
    {
        echo "attach 0x$wpid"
        awk -v wpid="$wpid" '/^[0-9a-f]/ { ours = ($1 == wpid) } ours && /^\t/ { print "bt 0x" $1 }' \
            "$folder/wine-threads.txt"
        printf 'detach\nquit\n'
    } > "$folder/winedbg-commands.txt"
    {
        echo "== threads of $program (Windows process $wpid), by $debugger"
        WINEDEBUG=-all timeout 300 "$wine" "$debugger" < "$folder/winedbg-commands.txt" 2>&1 | tr -d '\r' \
            | symbolize "$tools" "$folder/$program" "$folder/$library"
    } > "$folder/threads.txt" 2>&1 || true
}

crash_lines() {
    grep -a -E -m 5 "Unhandled exception|Unhandled page fault|illegal instruction|Assertion|terminate called|Segmentation|could not load" \
        "$1" || true
}

#==================================================================================================
count_target() {
    local target=$1 bin="$build/$1/bin"
    library=""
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
        if [ "$target" = win32 ]; then
            warm_wine 'C:\windows\syswow64\notepad.exe'
        else
            warm_wine notepad
        fi
    fi

    local folder="$work/$target" failed=0 began start seen state code cause crash load_began
    local causes=() times=()
    rm -rf "$folder"
    mkdir -p "$folder"
    load_began=$(load)
    began=$(now)
    echo "==== $target: $count starts, $limit s each for the window (load average $load_began)"

    for n in $(seq -f %03g 1 "$count"); do
        local run="$folder/$n"
        mkdir -p "$run"
        cp "$bin/$program" "$bin/$library" "$run/"
        printf 'device 1 0x25\n' > "$run/scenario.txt"

        start=$(now)
        launch "$target" "$run"
        seen=""
        state=running
        while :; do
            if has_window "$pid" "$run"; then seen=$(now); break; fi
            if ! kill -0 "$pid" 2> /dev/null; then state=ended; break; fi
            if reached "$start" "$limit"; then break; fi
            sleep 0.1
        done

        if [ -n "$seen" ]; then
            times+=("$(seconds "$start" "$seen")")
            end_copy "$pid" "$run"
            pid=""
            rm -rf "$run"
            continue
        fi

        failed=$((failed + 1))
        if [ "$state" = running ]; then
            {
                echo "windows of process $pid at $limit s (any title, visible or not):"
                for w in $(xdotool search --pid "$pid" 2> /dev/null); do
                    echo "  $w \"$(xdotool getwindowname "$w" 2> /dev/null)\""
                done
            } > "$run/windows.txt"
            backtraces "$target" "$pid" "$run"
            cause="still running at $limit s without a window (load average $(load)); threads in $run/threads.txt"
            while ! has_window "$pid" "$run" && kill -0 "$pid" 2> /dev/null && ! reached "$start" "$patience"; do
                sleep 0.2
            done
            if has_window "$pid" "$run"; then
                cause="$cause; the window came after $(seconds "$start" "$(now)") s (the debugger's pause included)"
            elif kill -0 "$pid" 2> /dev/null; then
                cause="$cause; still no window after $patience s"
            fi
        fi
        if kill -0 "$pid" 2> /dev/null; then
            end_copy "$pid" "$run"
        else
            code=0
            wait "$pid" || code=$?
            if [ "$state" = running ]; then
                cause="$cause; then ended with exit code $code"
            elif [ "$target" = native ] && [ $code -gt 128 ]; then
                cause="killed by signal $(kill -l $((code - 128)))"
            else
                cause="ended with exit code $code"
            fi
        fi
        pid=""
        crash=$(crash_lines "$run/stderr.txt" | tr '\r\n' '  ')
        [ -z "$crash" ] || cause="$cause: $crash"
        causes+=("start $n: $cause")
        echo "$target start $n: $cause"
    done

    # A copy left over would hold the single-instance lock for whatever runs next.
    if [ "$target" != native ]; then
        "$wineserver" -k > /dev/null 2>&1 || true
    fi

    local total per figures
    total=$(seconds "$began" "$(now)")
    per=$(awk -v t="$total" -v n="$count" 'BEGIN { printf "%.2f", t / n }')
    figures=$(printf '%s\n' "${times[@]:-}" | sort -n | awk 'NF { v[++n] = $1 } END {
        if (n) printf "window after median %.2f s, max %.2f s", v[int((n + 1) / 2)], v[n]; else printf "no window seen" }')
    {
        echo "$target: $count starts, $failed without a window ($figures; $per s per start; load average $load_began to $(load))"
        for c in "${causes[@]:-}"; do [ -z "$c" ] || echo "  $c"; done
    } | tee -a "$summary"
    [ $failed -eq 0 ]
}

# A fresh prefix for every count: nothing a previous run left in it may shape this one.
case " ${targets[*]} " in
    *" win64 "*|*" win32 "*)
        WINEPREFIX="$work/wineprefix" "$wineserver" -k > /dev/null 2>&1 || true
        rm -rf "$work/wineprefix" ;;
esac

status=0
for target in "${targets[@]}"; do
    count_target "$target" || status=1
done
echo "==== summary ($summary)"
cat "$summary"
exit $status
