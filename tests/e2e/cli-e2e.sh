#!/usr/bin/env bash
# The product's command line, end to end with the real executable: help,
# version and errors without a display, the port list, an upload that finds
# no amplifier, its log (shared by two processes, or standard output), closed
# pipes, Ctrl-C, and the single-instance rule between two command lines,
# between the window (on a virtual display) and the command line, and not
# between two users; the lock folder is empty after every run. This machine
# has no MIDI devices; the VM test covers uploads.
# usage: cli-e2e.sh <product executable>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail

product=$1
title="RX370 Voxmark: Brightwell"
. "$(dirname "$0")/common.sh"

# The user's runtime folder, where the single-instance locks live: one of
# this script's own, so that it is checked and meets no other run.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The window's toolkit asks gsettings for the desktop theme, which makes dconf/
# there (as on any desktop); anything else is ours.
lock_folder_empty() {
    local left
    left=$(ls -A "$XDG_RUNTIME_DIR" | grep -vx dconf)
    [ -z "$left" ] || fail "$1: left in the lock folder: $left"
}

# Runs the product without a display; its status in $status, output in files.
run() { env -u DISPLAY -u WAYLAND_DISPLAY "$product" "$@" >"$work/out" 2>"$work/err"; status=$?; }
out() { cat "$work/out"; }
err() { cat "$work/err"; }
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1; stdout: $(out); stderr: $(err)"; }
stamped='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '

#---------------------------------------------------------------- no display needed
for option in --help -h; do
    run "$option"
    expect_status 0 "$option"
    out | head -n 1 | grep -q '^Usage: voxmark-updater ' || fail "$option: no usage line first: $(out)"
    out | grep -q -- '--upload' && out | grep -q 'Exit status' || fail "$option: options or exit codes missing"
    [ ! -s "$work/err" ] || fail "$option printed on stderr: $(err)"
done
run --upload --help
expect_status 0 "--help after --upload"
pass "--help prints the usage on stdout and exits 0 without a display"

run --version
expect_status 0 "--version"
[ "$(out | head -n 1)" = "Voxmark Updater 1.0" ] || fail "--version: $(out)"
pass "--version"

for args in "--frobnicate" "--upload --frobnicate" "--help --frobnicate"; do
    # shellcheck disable=SC2086
    run $args
    expect_status 2 "$args"
    [ "$(wc -l <"$work/err")" -eq 2 ] || fail "$args: not two lines on stderr: $(err)"
    [ "$(head -n 1 "$work/err")" = "voxmark-updater: unknown option '--frobnicate'" ] || fail "$args: $(err)"
    tail -n 1 "$work/err" | grep -q '^Usage: voxmark-updater ' || fail "$args: no usage line: $(err)"
    [ ! -s "$work/out" ] || fail "$args printed on stdout"
done
# arguments ; the first line on stderr
bad=(
    "--upload --timeout soon;voxmark-updater: --timeout takes a number of seconds above 0 and up to 86400, not 'soon'"
    "--upload --timeout -1;voxmark-updater: --timeout takes a number of seconds above 0 and up to 86400, not '-1'"
    "--upload --ab;voxmark-updater: --upload and --ab cannot be combined: choose one"
    "--upload -- stray;voxmark-updater: unexpected argument 'stray'"
)
for c in "${bad[@]}"; do
    IFS=';' read -r args expected <<<"$c"
    # shellcheck disable=SC2086
    run $args
    expect_status 2 "$args"
    [ "$(head -n 1 "$work/err")" = "$expected" ] || fail "$args: $(err)"
    tail -n 1 "$work/err" | grep -q '^Usage: voxmark-updater ' || fail "$args: no usage line: $(err)"
done
pass "unknown options and bad values: one line naming them, the usage line, exit 2"

# Without the sequencer (as in most containers) there is no MIDI system to list.
if [ -r /dev/snd/seq ] && [ -w /dev/snd/seq ]; then
    run --list-ports
    expect_status 0 "--list-ports"
    out | grep -q '^MIDI outputs' && out | grep -q '^MIDI inputs' || fail "--list-ports: $(out)"
    [ ! -s "$work/err" ] || fail "--list-ports printed on stderr: $(err)"
    pass "--list-ports: $(out | tr '\n' ' ')"
    run --list-ports --port "no such port"
    expect_status 3 "--list-ports --port with no match"
    err | grep -q "no MIDI port's name contains 'no such port'" || fail "--port with no match: $(err)"
    pass "--list-ports --port with no match: exit 3, $(err)"
else
    for args in "--list-ports" "--list-ports --port amp"; do
        # shellcheck disable=SC2086
        run $args
        expect_status 7 "$args without a sequencer"
        [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^voxmark-updater: No MIDI system can be used: .*seq' "$work/err" \
            || fail "$args without a sequencer: $(err)"
        grep -Eqi 'usb|cable|connect' "$work/err" && fail "$args without a sequencer blames the connection: $(err)"
        [ ! -s "$work/out" ] || fail "$args without a sequencer printed on stdout: $(out)"
    done
    pass "--list-ports without a sequencer: exit 7, $(err)"
fi

#---------------------------------------------------------------- no amplifier
# Without a MIDI system (no /dev/snd/seq, as on build machines) a search ends
# at its time limit with a status of its own, and never blames the cable.
if [ -e /dev/snd/seq ]; then
    none_status=3 none_text='No amplifier answered within 1 s' none_state='no amplifier found within 1 s'
else
    none_status=7 none_text='No MIDI system can be used: /dev/snd/seq is missing.' none_state='no MIDI system: '
fi
log=$work/trace.log
echo "an earlier line" >"$log"
run --upload --timeout 1 --log "$log"
expect_status "$none_status" "--upload without an amplifier"
grep -q "$none_text" "$work/err" || fail "no amplifier: $(err)"
grep -q 'connected by USB' "$work/err" && [ "$none_status" = 7 ] && fail "no MIDI system blamed on the cable: $(err)"
out | grep -Eq '^(Looking for the amplifier|No MIDI system)' || fail "no amplifier: $(out)"
[ "$(head -n 1 "$log")" = "an earlier line" ] || fail "the log was not appended to"
tail -n +2 "$log" | grep -Evq "$stamped" && fail "a log line without a timestamp: $(cat "$log")"
tail -n +2 "$log" | head -n 1 | grep -q 'command line: --upload, timeout 1 s' || fail "log start: $(cat "$log")"
grep -q 'outputs: ' "$log" || fail "no port list in the log: $(cat "$log")"
tail -n 1 "$log" | grep -q "final state: $none_state.*(exit $none_status)" || fail "log end: $(cat "$log")"
pass "--upload with no amplifier: exit $none_status after the timeout, the log appended"

lock_folder_empty "--upload"

mkdir "$work/a-folder"
for c in "$work/no-such-folder/trace.log;No such file or directory" "$work/a-folder;Is a directory"; do
    IFS=';' read -r file reason <<<"$c"
    run --upload --timeout 1 --log "$file"
    expect_status 1 "a log that cannot be written: $reason"
    [ "$(err)" = "voxmark-updater: cannot write the log file '$file': $reason" ] || fail "unwritable log: $(err)"
done
pass "a log that cannot be written: the system's reason, exit 1"

run --upload --timeout 1 --log -
expect_status "$none_status" "--log -"
grep -Eq "${stamped}Voxmark Updater 1.0, command line: --upload" "$work/out" || fail "--log -: $(out)"
grep -Eq "${stamped}final state: $none_state.*\(exit $none_status\)" "$work/out" || fail "--log -: $(out)"
grep -Eq '^(Looking for the amplifier|No MIDI system)' "$work/out" || fail "--log -: the report is missing: $(out)"
env -u DISPLAY "$product" --upload --timeout 1 --log /dev/stdout 2>/dev/null | cat >"$work/piped"
[ "${PIPESTATUS[0]}" -eq "$none_status" ] && grep -q "final state: $none_state" "$work/piped" || fail "--log /dev/stdout into a pipe: $(cat "$work/piped")"
pass "--log - and --log /dev/stdout (a pipe) write the log on standard output"

#---------------------------------------------------------------- closed pipes
# A reader that is gone before the first write: stdout and stderr are the
# write end of a pipe whose read end is closed.
mkfifo "$work/fifo"
exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
env -u DISPLAY "$product" --upload --timeout 1 --log "$work/closed.log" >&4 2>&4; status=$?
exec 4>&-
expect_status "$none_status" "--upload into a closed pipe"
tail -n 1 "$work/closed.log" | grep -q "final state: $none_state.*(exit $none_status)" \
    || fail "into a closed pipe, the log: $(cat "$work/closed.log")"
env -u DISPLAY "$product" --upload --timeout 1 --log "$work/true.log" 2>&1 | true
status=${PIPESTATUS[0]}
expect_status "$none_status" "--upload | true"
tail -n 1 "$work/true.log" | grep -q "final state: $none_state" || fail "| true, the log: $(cat "$work/true.log")"
env -u DISPLAY "$product" --upload --timeout 1 --log "$work/head.log" 2>&1 | head -n 1 >"$work/head.out"
status=${PIPESTATUS[0]}
expect_status "$none_status" "--upload | head -n 1"
[ -s "$work/head.out" ] || fail "| head -n 1: nothing read"
tail -n 1 "$work/head.log" | grep -q "final state: $none_state" || fail "| head -n 1, the log: $(cat "$work/head.log")"
lock_folder_empty "--upload into closed pipes"
pass "closed pipes (| true, | head -n 1, none at all): the run ends with its exit code and its final log line"

#---------------------------------------------------------------- Ctrl-C and two command lines
env -u DISPLAY "$product" --upload --timeout 60 --log "$work/first.log" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
until_true 300 grep -qs 'outputs:' "$work/first.log" || fail "the first upload did not start"

for action in --upload --ab; do
    run "$action" --timeout 1 --log "$work/first.log"
    expect_status 6 "$action beside a running upload"
    grep -q 'already running' "$work/err" || fail "$action beside an upload: $(err)"
done
pass "a second command line refuses with exit 6 while an upload runs"

# Another user: a runtime folder of its own, so no refusal.
mkdir -m 700 "$work/run-other"
XDG_RUNTIME_DIR=$work/run-other run --upload --timeout 1
expect_status "$none_status" "another user's --upload beside a running one"
[ -z "$(ls -A "$work/run-other")" ] || fail "left in the other user's lock folder: $(ls -A "$work/run-other")"
pass "another user's upload is not refused, and leaves its lock folder empty"

kill -INT "$first"
until_true 300 eval '! running $first' || fail "Ctrl-C did not stop the upload"
wait "$first"; status=$?
[ "$status" -eq 130 ] || fail "after Ctrl-C: exit $status"
tail -n 1 "$work/first.log" | grep -q 'final state: interrupted by signal 2' || fail "$(cat "$work/first.log")"
grep -q 'Done' "$work/first.out" && fail "done after Ctrl-C"
lock_folder_empty "an upload ended by Ctrl-C"
pass "Ctrl-C ends the upload with exit 130 and says so in the log"

# Both processes appended to one log: the refusals stay under the first run's lines.
[ "$(grep -c 'final state: another instance is running (exit 6)' "$work/first.log")" -eq 2 ] \
    || fail "a refused run's line was lost: $(cat "$work/first.log")"
grep -q 'command line: --upload, timeout 60 s' "$work/first.log" && grep -q 'outputs: ' "$work/first.log" \
    || fail "the first run's lines were lost: $(cat "$work/first.log")"
pass "two processes logging to one file keep every line"

#---------------------------------------------------------------- the window and the command line
start_display || fail "no virtual display"
find_window() { window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1); [ -n "$window" ]; }

"$product" --log "$work/window.log" >"$work/window.out" 2>"$work/window.err" &
win=$!
pids+=("$win")
until_true 300 find_window || fail "the window did not appear"
run --upload --timeout 1
expect_status 6 "--upload beside the window"
grep -q 'already running' "$work/err" || fail "--upload beside the window: $(err)"
pass "--upload refuses while the window runs"

close_by_button "$window" "$win" \
    || fail "the window did not close: $(xdotool getwindowgeometry "$window" 2>&1)"
wait "$win"; status=$?
[ "$status" -eq 0 ] || fail "the window exited with $status"
[ -s "$work/window.out" ] || [ -s "$work/window.err" ] && fail "the window printed: $(cat "$work/window.out" "$work/window.err")"
grep -Evq "$stamped" "$work/window.log" && fail "a window log line without a timestamp"
head -n 1 "$work/window.log" | grep -q 'Voxmark Updater 1.0, window' || fail "window log: $(cat "$work/window.log")"
grep -q 'outputs: ' "$work/window.log" || fail "no port list in the window's log"
tail -n 1 "$work/window.log" | grep -q 'final state: waiting for the amplifier' || fail "$(cat "$work/window.log")"
lock_folder_empty "the window"
pass "the window's --log: port lists and the final state; nothing printed"

"$product" --upload --timeout 60 >"$work/bg.out" 2>"$work/bg.err" &
bg=$!
pids+=("$bg")
until_true 300 grep -Eq 'Looking|No MIDI system' "$work/bg.out" || fail "the background upload did not start"
"$product" >"$work/refused.out" 2>"$work/refused.err" &
refused=$!
pids+=("$refused")
# It says why in a message box as well, and ends once the box is closed.
box_title="Voxmark Updater by Korvana"
box=
until_true 300 eval 'box=$(xdotool search --name "^$box_title\$" 2>/dev/null | head -n 1); [ -n "$box" ]' \
    || fail "the refused window showed no message box: $(cat "$work/refused.err")"
find_window && fail "a window opened beside the upload"
running "$refused" || fail "the refused window ended with its message box up"
close_box "$box" "$refused" || fail "the refused window did not end when its box was closed"
wait "$refused"; status=$?
[ "$status" -eq 6 ] || fail "the refused window exited with $status"
grep -q 'command line is running' "$work/refused.err" || fail "refused window: $(cat "$work/refused.err")"
kill -INT "$bg"
wait "$bg"
lock_folder_empty "a refused window"
pass "the window refuses with exit 6, a line on stderr and a message box while --upload runs"

echo "PASS"
