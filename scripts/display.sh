# Sourced by the scripts that need an X display of their own (JUCE's GUI start-up wants one on
# Linux, and wine always does). start_display [SCREEN] starts an Xvfb, exports DISPLAY and leaves
# the server's process id in xvfb_pid. The server takes the first display number no other server
# holds and says which once it accepts clients (-displayfd), so two scripts starting at the same
# moment never pick the same one, and nothing waits a fixed time.
start_display() {
    local screen=${1:-1024x768x24} told n
    told=$(mktemp)
    # -noreset: by default the server starts afresh whenever its last client leaves, and a
    # program connecting at that moment is refused (and JUCE then runs on without a window).
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3> "$told" > /dev/null 2>&1 &
    xvfb_pid=$!
    for n in $(seq 200); do
        if [ -s "$told" ]; then
            export DISPLAY=":$(tr -d '[:space:]' < "$told")"
            rm -f "$told"
            return 0
        fi
        kill -0 "$xvfb_pid" 2> /dev/null || break
        sleep 0.05
    done
    rm -f "$told"
    kill "$xvfb_pid" > /dev/null 2>&1
    echo "no X display: Xvfb did not start within 10 s" >&2
    return 1
}
