#!/usr/bin/env bash
# Figures of the whole programs on a virtual display, side by side with a
# minimal JUCE window: start to window mapped, peak memory, and idle CPU; at
# 1x, then on a display at 2x.
# usage: app-figures.sh <product> <demo> <minimal window program> [idle seconds]
#
# JUCE 7.0.5 on X11 takes a display's scale only where the root window has
# _NET_WORKAREA (a window manager's), from XSETTINGS' Gdk/WindowScalingFactor
# (then gsettings, then the DPI); it does not read the Xft.dpi resource. The
# 2x display has all of them (xprop, xsettingsd, and xrdb for other programs),
# and the minimal window must come up 1000x460 on it, or nothing is printed.
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
product=$1; demo=$2; minimal=$3; idle=${4:-10}
runs=5

now_ms() { date +%s%3N; }
# CPU time in ns of all the process's threads (the scheduler's count: the
# clock ticks of /proc/PID/stat are too coarse for a sleeping program).
cpu_ns() { cat "/proc/$1/task/"*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'; }
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

helpers=()
stop_display() {
    local p
    for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    helpers=()
}
trap stop_display EXIT

# A virtual display at `scale` (1 or 2); DISPLAY set for what follows.
start_display() {
    local scale=$1 width=1280 height=1024
    export DISPLAY=:$(( 500 + RANDOM % 300 ))
    Xvfb "$DISPLAY" -screen 0 ${width}x${height}x24 -dpi $((96 * scale)) -noreset -nolisten tcp >/dev/null 2>&1 &
    helpers+=($!)
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    [ "$scale" = 1 ] && return 0

    echo "Xft.dpi: $((96 * scale))" | xrdb -nocpp -merge -
    xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $width, $height"
    local conf
    conf=$(mktemp)
    printf 'Gdk/WindowScalingFactor %d\nXft/DPI %d\n' "$scale" $((96 * scale * 1024)) >"$conf"
    xsettingsd -c "$conf" >/dev/null 2>&1 &
    helpers+=($!)
    for _ in $(seq 50); do xprop -root _XSETTINGS_S0 >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 0.3
}

# Starts a program and waits for its window: sets $pid (left running) and
# $mapped_ms, the time from the start to the window on screen.
start_and_map() {
    local program=$1 title=$2 t0
    t0=$(now_ms)
    "$program" >/dev/null 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do sleep 0.005; done
    mapped_ms=$(( $(now_ms) - t0 ))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

measure_start() {
    local program=$1 title=$2 times=() peaks=()
    for _ in $(seq "$runs"); do
        start_and_map "$program" "$title"
        times+=("$mapped_ms")
        sleep 1
        peaks+=("$(peak_kib "$pid")")
        kill "$pid"; wait "$pid" 2>/dev/null
    done
    printf '%s\n' "${times[@]}" | median
    printf '%s\n' "${peaks[@]}" | median
}

idle_cpu() {
    local program=$1 title=$2 settle=$3 a b
    start_and_map "$program" "$title"
    sleep "$settle"
    a=$(cpu_ns "$pid"); sleep "$idle"; b=$(cpu_ns "$pid")
    kill "$pid"; wait "$pid" 2>/dev/null
    awk -v t=$((b - a)) -v s="$idle" 'BEGIN {printf "%.2f", 100 * t / 1e9 / s}'
}

# The waiting product and the minimal window side by side over the same
# seconds, so that what else the machine does weighs on both alike.
idle_side_by_side() {
    local a1 a2 b1 b2 p1 p2
    start_and_map "$product" "RX370 Voxmark"; p1=$pid
    start_and_map "$minimal" "Minimal JUCE Window"; p2=$pid
    sleep 3
    a1=$(cpu_ns "$p1"); a2=$(cpu_ns "$p2"); sleep "$idle"; b1=$(cpu_ns "$p1"); b2=$(cpu_ns "$p2")
    kill "$p1" "$p2"; wait "$p1" "$p2" 2>/dev/null
    awk -v t1=$((b1 - a1)) -v t2=$((b2 - a2)) -v s="$idle" \
        'BEGIN {printf "%.2f %.2f", 100 * t1 / 1e9 / s, 100 * t2 / 1e9 / s}'
}

# The window's size in device pixels, from the minimal program's window.
window_geometry() {
    local w g
    start_and_map "$minimal" "Minimal JUCE Window"
    w=$(xdotool search --onlyvisible --name "Minimal JUCE Window" | head -n 1)
    g=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')
    kill "$pid"; wait "$pid" 2>/dev/null
    echo "$g"
}

figures_at() {
    local scale=$1 geometry p m waiting minimal_idle connected shown_kib
    start_display "$scale"
    geometry=$(window_geometry)
    if [ "$geometry" != "$((500 * scale))x$((230 * scale))" ]; then
        echo "at ${scale}x the minimal window is $geometry, not $((500 * scale))x$((230 * scale)): no figures" >&2
        stop_display
        return 1
    fi
    mapfile -t p < <(measure_start "$product" "RX370 Voxmark")
    mapfile -t m < <(measure_start "$minimal" "Minimal JUCE Window")
    read -r waiting minimal_idle < <(idle_side_by_side)
    connected=$(idle_cpu "$demo" "RX370 Voxmark" 3)
    stop_display

    # The window's pixels on the screen, 4 bytes each.
    shown_kib=$(( 500 * scale * 230 * scale * 4 / 1024 ))
    echo
    echo "at ${scale}x (window $geometry device pixels)"
    printf '%-44s %12s %12s %8s\n' "whole program (median of $runs starts)" "application" "minimal JUCE" "ratio"
    printf '%-44s %12s %12s %8s\n' "start to window mapped (ms)" "${p[0]}" "${m[0]}" "$(ratio "${p[0]}" "${m[0]}")"
    printf '%-44s %12s %12s %8s\n' "peak resident memory (MiB)" "$(mib "${p[1]}")" "$(mib "${m[1]}")" "$(ratio "${p[1]}" "${m[1]}")"
    printf '%-44s %12s %12s %8s\n' "  over the minimal window (MiB)" "$(mib $(( p[1] - m[1] )))" "" ""
    printf '%-44s %12s %12s\n' "  the window's pixels (MiB)" "$(mib "$shown_kib")" ""
    printf '%-44s %12s %12s %8s\n' "idle CPU, waiting for a device (% of a core)" "$waiting" "$minimal_idle" \
        "$(awk -v a="$waiting" -v b="$minimal_idle" 'BEGIN {printf "%+.2f", a - b}')"
    printf '%-44s %12s\n' "idle CPU, demo connected (% of a core)" "$connected"
}

figures_at 1
figures_at 2
echo
echo "(idle CPU over ${idle} s; waiting and minimal measured at the same time; ratio: application / minimal, and for idle CPU the difference in points)"
