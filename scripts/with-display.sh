#!/usr/bin/env bash
# Runs a command on an X display of its own (an Xvfb of 1280x1024, ended with it), so that tests
# which drive windows from outside can run side by side without taking keys or windows from each
# other.   with-display.sh COMMAND [ARG...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/display.sh"
start_display 1280x1024x24 || exit 1
trap 'kill "$xvfb_pid" > /dev/null 2>&1' EXIT
"$@"
