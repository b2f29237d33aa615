#!/usr/bin/env bash
# The program seen from outside, as a person sees it: started in a folder of its own beside the
# simulated device, its window found by its title, measured, a second copy started, and the first
# ended with the keyboard (Tab to Cancel, Return). Natively also the single-instance lock: the
# user's own file in the runtime folder, mode 0600, a link planted in its place refused, and a
# second copy that says why it ends. Needs DISPLAY (an Xvfb of the caller's).
# Usage: WindowFacts.sh native|wine BIN_DIR WORK_DIR
set -uo pipefail
mode=$1
bin=$2
work=$3
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work"
echo "device 1 0x25" > "$work/scenario.txt"
echo "record $work/written.txt" >> "$work/scenario.txt"

if [ "$mode" = wine ]; then
    cp "$bin/REDOZOVAZOZEzadovOvavezu.exe" "$bin/dizezuverudodo.dll" "$work/"
    # Each top-level window of its own on the display, managed by a window manager, so that it
    # can be found and measured from outside like any other window.
    export WINEPREFIX="$(cd "$bin/.." && pwd)/wineprefix-outside"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        bash "$root/scripts/wine-prefix.sh" --plain > /dev/null || fail "no wine prefix made in $WINEPREFIX"
    fi
    scenario="Z:${work//\//\\}\\scenario.txt"
    program_path="Z:${work//\//\\}\\REDOZOVAZOZEzadovOvavezu.exe"
    start() { (cd "$work" && DIZEZUVERUDODO_SCENARIO="$scenario" exec /usr/lib/wine/wine64 ./REDOZOVAZOZEzadovOvavezu.exe > /dev/null 2> "${1:-/dev/null}") & }
else
    cp "$bin/REDOZOVAZOZEzadovOvavezu" "$bin/libdizezuverudodo.so" "$work/"
    program_path="$work/REDOZOVAZOZEzadovOvavezu"
    # The user's runtime folder, where the single-instance lock belongs.
    export XDG_RUNTIME_DIR="$work/run"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    start() { (cd "$work" && DIZEZUVERUDODO_SCENARIO="$work/scenario.txt" exec ./REDOZOVAZOZEzadovOvavezu > /dev/null 2> "${1:-/dev/null}") & }
fi
lock="${XDG_RUNTIME_DIR:-}/REDOZOVAZOZEzadovOvavezu.lock"

openbox > /dev/null 2>&1 &
wm=$!
cleanup() {
    [ -n "${first:-}" ] && kill "$first" > /dev/null 2>&1
    kill "$wm" > /dev/null 2>&1
    [ "$mode" = wine ] && /usr/lib/wine/wineserver -k > /dev/null 2>&1
}
trap cleanup EXIT

windows() { xdotool search --onlyvisible --name '^Updater Program$' 2>/dev/null; }
# The windows of the copy started as process $1: its own, or, for a 32-bit program under wine64,
# those of the process that wine's start.exe made for it, which names this folder's copy.
windows_of() {
    local w pid
    for w in $(windows); do
        pid=$(xdotool getwindowpid "$w" 2> /dev/null) || continue
        if [ "$pid" = "$1" ] || tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | grep -qF "$program_path"; then
            echo "$w"
        fi
    done
}

wait_for() {   # condition, seconds
    local until=$(( $(date +%s) + $2 ))
    while [ "$(date +%s)" -lt "$until" ]; do eval "$1" && return 0; sleep 0.2; done
    return 1
}

if [ "$mode" = native ]; then
    # A link planted where the lock belongs is refused, not followed: the program does not start,
    # says why, and nothing is made where the link points.
    ln -s "$work/planted-target" "$lock"
    start "$work/planted.txt"
    planted=$!
    wait_for "! kill -0 $planted 2> /dev/null" 30 || fail "the program did not end beside a planted link"
    wait "$planted"; code=$?
    echo "beside a planted link: exit code $code, said: $(cat "$work/planted.txt" | grep -v '^JUCE v')"
    [ "$code" -ne 0 ] || fail "the program ended with exit code 0 beside a planted link"
    grep -q "symbolic link" "$work/planted.txt" || fail "the program did not say why it did not start"
    [ ! -e "$work/planted-target" ] || fail "a file was made where the planted link points"
    [ -z "$(windows)" ] || fail "a window was shown beside a planted link"
    rm "$lock"
fi

start
first=$!
if ! wait_for '[ -n "$(windows_of $first)" ] || ! kill -0 $first 2> /dev/null' 60 || [ -z "$(windows_of $first)" ]; then
    # Say what stood in the way: the program's own end, or another copy holding the single place.
    if kill -0 "$first" 2> /dev/null; then state="still running"; else wait "$first"; state="ended with exit code $?"; fi
    echo "the program $state; copies running: $(pgrep -a -f '/REDOZOVAZOZEzadovOvavezu$|REDOZOVAZOZEzadovOvavezu\.exe' | grep -v WindowFacts | tr '\n' ';')"
    fail "no window titled \"Updater Program\""
fi
sleep 1
window=$(windows_of "$first" | head -n 1)
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window, content $geometry"
[ "$geometry" = "456x154" ] || fail "content is $geometry, not 456x154"

if [ "$mode" = native ]; then
    # The lock is the user's own file: in the runtime folder, a plain file with mode 0600.
    facts=$(stat -c '%F %a %u' "$lock" 2> /dev/null)
    echo "lock $lock: $facts"
    [ "$facts" = "regular file 600 $(id -u)" ] || [ "$facts" = "regular empty file 600 $(id -u)" ] \
        || fail "the lock is not a file of the user's own with mode 0600"
fi

# A second copy hands over to the first and ends without a window of its own.
start "$work/second.txt"
second=$!
wait_for "! kill -0 $second 2> /dev/null" 30 || fail "the second copy did not end"
sleep 1
count=$(windows | wc -l)
echo "windows after a second start: $count"
[ "$count" -eq 1 ] || fail "$count windows after a second start"
if [ "$mode" = native ]; then
    # Off Windows the running copy cannot be brought to the front: the second one says so.
    echo "the second copy said: $(grep -v '^JUCE v' "$work/second.txt")"
    grep -q "already running" "$work/second.txt" || fail "the second copy ended without a word"
fi

# Cancel in Idle ends the program at once and writes nothing to the device.
xdotool windowactivate --sync "$window" > /dev/null 2>&1 || xdotool windowfocus "$window"
sleep 0.5
xdotool key --clearmodifiers Tab
sleep 0.3
xdotool key --clearmodifiers Return
wait_for '[ -z "$(windows)" ]' 10 || fail "the program did not end after Cancel"
[ ! -s "$work/written.txt" ] || fail "Cancel in Idle wrote to the device"
first=""
echo "PASS"
