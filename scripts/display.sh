# Sourced by the scripts that need an X display of their own (JUCE's GUI start-up wants one on
# Linux, and wine always does). start_display FIRST LAST [SCREEN] starts an Xvfb on the first free
# display number of the range, exports DISPLAY and leaves the server's process id in xvfb_pid.
start_display() {
    local first=$1 last=$2 screen=${3:-1024x768x24} n
    for n in $(seq "$first" "$last"); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
            # -noreset: by default the server starts afresh whenever its last client leaves, and a
            # program connecting at that moment is refused (and JUCE then runs on without a window).
            Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset > /dev/null 2>&1 &
            xvfb_pid=$!
            export DISPLAY=":$n"
            sleep 1
            return 0
        fi
    done
    echo "no free X display number from $first to $last" >&2
    return 1
}
