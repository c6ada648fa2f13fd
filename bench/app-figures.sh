#!/usr/bin/env bash
# Figures of the whole programs on a virtual display, side by side:
# start to window mapped, peak memory, and idle CPU.
# usage: app-figures.sh <product> <demo> <minimal window program> [idle seconds]
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
product=$1; demo=$2; minimal=$3; idle=${4:-10}
runs=5

display=:$(( 500 + RANDOM % 300 ))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

now_ms() { date +%s%3N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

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

mapfile -t p < <(measure_start "$product" "RX370 Voxmark")
mapfile -t m < <(measure_start "$minimal" "Minimal JUCE Window")

idle_cpu() {
    local program=$1 title=$2 settle=$3 a b
    start_and_map "$program" "$title"
    sleep "$settle"
    a=$(cpu_ticks "$pid"); sleep "$idle"; b=$(cpu_ticks "$pid")
    kill "$pid"; wait "$pid" 2>/dev/null
    awk -v t=$((b - a)) -v hz="$(getconf CLK_TCK)" -v s="$idle" 'BEGIN {printf "%.2f", 100 * t / hz / s}'
}

# The waiting product and the minimal window side by side over the same
# seconds, so that what else the machine does weighs on both alike.
idle_side_by_side() {
    local a1 a2 b1 b2 p1 p2
    start_and_map "$product" "RX370 Voxmark"; p1=$pid
    start_and_map "$minimal" "Minimal JUCE Window"; p2=$pid
    sleep 3
    a1=$(cpu_ticks "$p1"); a2=$(cpu_ticks "$p2"); sleep "$idle"; b1=$(cpu_ticks "$p1"); b2=$(cpu_ticks "$p2")
    kill "$p1" "$p2"; wait "$p1" "$p2" 2>/dev/null
    awk -v t1=$((b1 - a1)) -v t2=$((b2 - a2)) -v hz="$(getconf CLK_TCK)" -v s="$idle" \
        'BEGIN {printf "%.2f %.2f", 100 * t1 / hz / s, 100 * t2 / hz / s}'
}

read -r waiting minimal_idle < <(idle_side_by_side)
connected=$(idle_cpu "$demo" "RX370 Voxmark" 3)

printf '%-44s %12s %12s\n' "whole program (median of $runs starts)" "application" "minimal JUCE"
printf '%-44s %12s %12s\n' "start to window mapped (ms)" "${p[0]}" "${m[0]}"
printf '%-44s %12s %12s\n' "peak resident memory (MiB)" \
    "$(awk -v k="${p[1]}" 'BEGIN {printf "%.1f", k / 1024}')" "$(awk -v k="${m[1]}" 'BEGIN {printf "%.1f", k / 1024}')"
printf '%-44s %12s %12s\n' "idle CPU, waiting for a device (% of a core)" "$waiting" "$minimal_idle"
printf '%-44s %12s\n' "idle CPU, demo connected (% of a core)" "$connected"
echo "(idle CPU over ${idle} s; waiting and minimal measured at the same time)"
