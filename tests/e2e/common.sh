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

# Waits until `command` succeeds, for at most $1 tenths of a second: a guard
# against a hang, never a measure of speed.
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

# What a window is at this moment, for messages: map state, geometry, focus.
window_state() {
    local window=$1
    printf 'map state %s, %s, focus on %s, pointer %s' \
        "$(xwininfo -id "$window" 2>/dev/null | sed -n 's/.*Map State: //p')" \
        "$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *//p' | paste -sd ' ' -)" \
        "$(xdotool getwindowfocus 2>/dev/null)" "$(xdotool getmouselocation 2>/dev/null)"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# A window that can take a click: mapped, at its final size, and no longer
# moving (the same place twice, a tenth of a second apart). The guard (30 s)
# only stops a hang.
settled_window() {
    local window=$1 size=$2 before= now
    until_true 300 eval 'viewable "$window" && xdotool getwindowgeometry "$window" 2>/dev/null | grep -q "Geometry: $size"' \
        || return 1
    until_true 300 eval 'now=$(xdotool getwindowgeometry "$window" 2>/dev/null); [ "$now" = "$before" ] || { before=$now; false; }'
}

# Presses the close button of window $1 once it can take the click, with the
# pointer seen over the button, then waits for process $2 to end. A click
# given before the window is mapped or while it is still being placed lands
# nowhere: the press waits for that moment instead of being repeated.
close_by_button() {
    local window=$1 pid=$2
    settled_window "$window" 500x230 || { echo "the window never settled: $(window_state "$window")"; return 1; }
    xdotool mousemove --sync --window "$window" 485 13
    until_true 300 eval 'xdotool getmouselocation 2>/dev/null | grep -q "window:$window\$"' \
        || { echo "the pointer never came over the window: $(window_state "$window")"; return 1; }
    xdotool click 1
    until_true 300 eval '! running $pid' && return 0
    echo "still running 30 s after the click: $(window_state "$window")"
    return 1
}

# Presses Return in message box $1 once it has the keyboard focus, then waits
# for process $2 to end. A key sent before the box is mapped and focused is
# lost: the key waits for that moment instead of being repeated.
close_box() {
    local box=$1 pid=$2
    until_true 300 eval 'viewable "$box" && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$box" ]' \
        || { echo "the box never had the focus: $(window_state "$box")"; return 1; }
    xdotool key --window "$box" Return
    until_true 300 eval '! running $pid' && return 0
    echo "still running 30 s after Return: $(window_state "$box")"
    return 1
}

# A virtual display of the test's own, DISPLAY set for what follows; false
# when it does not answer within 5 s.
start_display() {
    local display=:$(( 200 + RANDOM % 300 ))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1
}
