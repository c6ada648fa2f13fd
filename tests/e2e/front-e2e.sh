#!/usr/bin/env bash
# End to end on a virtual display with a window manager: a second start of
# the window brings the running one to the front (from behind another
# window, and minimised) and exits 0; where the running instance does not
# answer, the second says so on stderr and in a message box and exits 6.
# usage: front-e2e.sh <demo executable> <product executable>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail

demo=$1
product=$2
title="RX370 Voxmark: Brightwell"
demo_title="$title (Demo)"
. "$(dirname "$0")/common.sh"
command -v openbox >/dev/null || fail "openbox is not installed (scripts/deps.sh installs it)"
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

start_display || fail "no virtual display"
# A window manager of its own configuration: raising, focus and minimising
# are its work, as on a desktop.
mkdir -p "$work/config"
XDG_CONFIG_HOME=$work/config openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
until_true 100 eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' \
    || fail "the window manager did not start: $(cat "$work/openbox.log")"

# Windows by their whole title, taken literally.
literal() { printf '%s' "$1" | sed 's/[][\\.*^$()+?{}|]/\\&/g'; }
find_named() { window=$(xdotool search --name "^$(literal "$1")\$" 2>/dev/null | head -n 1); [ -n "$window" ]; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Topmost of the managed windows (the window manager's stacking list, bottom first).
on_top_is() {
    [ "$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/.*, //; s/.*# //')" = "$(printf '0x%x' "$1")" ]
}
shot() { [ -z "${VOXMARK_SHOTS:-}" ] || import -window root "$VOXMARK_SHOTS/$1.png" 2>/dev/null; }

# Starts the program as a second instance and waits for it to end; its
# status in $status.
second_start() {   # tag, program
    "$2" --log "$work/$1.log" >"$work/$1.out" 2>"$work/$1.err" &
    local pid=$!
    pids+=($pid)
    until_true 300 eval '! running $pid' || fail "$1: the second instance kept running"
    wait "$pid"; status=$?
}

#------------------------------------------- the product behind the demo
"$product" --log "$work/first.log" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=($first)
until_true 300 find_named "$title" || fail "the product's window did not appear"
first_window=$window
until_true 300 viewable "$first_window" || fail "the product's window was never mapped"

# The demo opens at the same place, in front and active (another lock).
"$demo" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
pids+=($demo_pid)
until_true 300 find_named "$demo_title" || fail "the demo's window did not appear as \"$demo_title\""
demo_window=$window
until_true 300 eval 'viewable $demo_window && active_is $demo_window && on_top_is $demo_window' \
    || fail "the demo did not come up in front: $(window_state "$demo_window")"
shot front-before

second_start second "$product"
[ "$status" -eq 0 ] || fail "the second instance exited with $status: $(cat "$work/second.err")"
until_true 100 eval 'active_is $first_window && on_top_is $first_window' \
    || fail "the first window did not come to the front: $(window_state "$first_window")"
running "$first" || fail "the first instance ended when the second started"
[ "$(xdotool search --name "^$(literal "$title")\$" | wc -l)" -eq 1 ] || fail "a second window opened"
grep -q "another start: the window comes to the front" "$work/first.log" || fail "the first window's log does not say"
[ ! -s "$work/second.log" ] || fail "the second instance wrote a log: $(cat "$work/second.log")"
shot front-after
pass "a second start brings the first window in front of the demo's, and exits 0"

#------------------------------------------- minimised
xdotool windowminimize --sync "$first_window" 2>/dev/null
until_true 100 eval '! viewable $first_window' || fail "the window manager did not minimise the window"
second_start minimised "$product"
[ "$status" -eq 0 ] || fail "the second instance exited with $status (minimised)"
until_true 100 eval 'viewable $first_window && active_is $first_window' \
    || fail "the minimised window was not restored: $(window_state "$first_window")"
pass "a second start restores the minimised window and activates it"

#------------------------------------------- the demo's own
second_start demo-second "$demo"
[ "$status" -eq 0 ] || fail "the demo's second instance exited with $status"
until_true 100 eval 'active_is $demo_window && on_top_is $demo_window' \
    || fail "the demo's window did not come to the front: $(window_state "$demo_window")"
pass "the demo's second start brings the demo's window to the front"

# The close button of a window in front. (Under the window manager the
# pointer is over its frame, which common.sh's close_by_button does not take
# for the window.)
close_in_front() {   # window, process
    settled_window "$1" 500x230 || return 1
    # Not --sync: the pointer may be there already (the windows share a place),
    # and that waits for a move that never comes.
    xdotool mousemove --window "$1" 485 13
    xdotool click 1
    until_true 300 eval '! running $2'
}
# The demo's window is in front, over the product's: closed first.
close_in_front "$demo_window" "$demo_pid" || fail "the demo did not exit after its close button"
wait "$demo_pid"; status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
until_true 100 eval 'active_is $first_window' || fail "the product's window did not become active"
close_in_front "$first_window" "$first" || fail "the product did not exit after its close button"
wait "$first"; status=$?
[ "$status" -eq 0 ] || fail "the product exited with $status"
! compgen -G "$XDG_RUNTIME_DIR/*.front" >/dev/null || fail "socket left behind: $(ls "$XDG_RUNTIME_DIR")"
! compgen -G "$XDG_RUNTIME_DIR/*.lock" >/dev/null || fail "lock file left behind: $(ls "$XDG_RUNTIME_DIR")"
pass "the close buttons quit both; their sockets and locks are gone"

#------------------------------------------- an instance that does not answer
# The lock held by something that is not a window: the second start says
# that one runs, in a message box too, and exits 6 once it is closed.
lock="$XDG_RUNTIME_DIR/juceAppLock_Voxmark Updater by Korvana.lock"
# The holder is the process that has the lock open: killing it lets go.
(exec 9>"$lock"; flock 9; exec sleep 60) >/dev/null 2>&1 &
holder=$!
pids+=($holder)
until_true 100 eval '! flock -n "$lock" true' || fail "the lock was not taken"
"$product" >"$work/unanswered.out" 2>"$work/unanswered.err" &
unanswered=$!
pids+=($unanswered)
box_title="Voxmark Updater by Korvana"
until_true 300 find_named "$box_title" || fail "no message box; stderr: $(cat "$work/unanswered.err")"
shot front-unanswered
close_box "$window" "$unanswered" 2>/dev/null || fail "the program did not end when its box was closed"
wait "$unanswered"; status=$?
[ "$status" -eq 6 ] || fail "exit $status, not 6, beside an instance that does not answer"
expected="voxmark-updater: Voxmark Updater is already running; its window did not come to the front."
grep -q -x -F -- "$expected" "$work/unanswered.err" || fail "stderr: $(cat "$work/unanswered.err")"
find_named "$title" && fail "a main window opened beside the held lock"
pass "beside an instance that does not answer: \"$expected\", a message box, exit 6"

printed_nothing first.out first.err second.out second.err minimised.out minimised.err \
    demo.out demo.err demo-second.out demo-second.err unanswered.out
echo "PASS"
