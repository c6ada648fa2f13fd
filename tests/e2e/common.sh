# Shared by the end-to-end scripts: a scratch folder in $work, the processes
# in $pids stopped on exit, and the verdicts.
# SPDX-License-Identifier: GPL-3.0-or-later

work=$(mktemp -d)
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until `command` succeeds, for at most $1 tenths of a second.
until_true() {
    local tenths=$1; shift
    for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
    return 1
}
running() { kill -0 "$1" 2>/dev/null; }

fail() { echo "FAIL: $*"; exit 1; }
pass() { echo "ok: $*"; }

# Fails if the product wrote anything to the given files of $work (names
# such as first.out or second.err).
printed_nothing() {
    local f
    for f in "$@"; do
        [ -s "$work/$f" ] && fail "the product printed on ${f#*.}: $(head -c 300 "$work/$f")"
    done
    pass "the product printed nothing"
}

# Presses the close button of window $1 until process $2 ends, once the window
# has its final size (and so its place): a click given while a loaded machine
# is still placing the window can land beside the button.
close_by_button() {
    local window=$1 pid=$2
    until_true 100 eval 'xdotool getwindowgeometry "$window" 2>/dev/null | grep -q "Geometry: 500x230"' || return 1
    for _ in 1 2 3; do
        xdotool mousemove --window "$window" 485 13 click 1
        until_true 50 eval '! running $pid' && return 0
    done
    return 1
}

# Presses Return in message box $1 until process $2 ends: a box found by its
# title on a loaded machine may not take keys yet.
close_box() {
    local box=$1 pid=$2
    for _ in 1 2 3; do
        xdotool key --window "$box" Return
        until_true 50 eval '! running $pid' && return 0
    done
    return 1
}
