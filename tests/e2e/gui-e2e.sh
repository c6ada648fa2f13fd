#!/usr/bin/env bash
# End to end on a virtual display: the demo's window, an upload watched on
# screen, a second instance of the product, the close button, and a window
# that cannot start and says why in a message box.
# usage: gui-e2e.sh <demo executable> <product executable>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail

demo=$1
product=$2
title="RX370 Voxmark: Brightwell"
# The demo's window says so in its title.
demo_title="$title (Demo)"
. "$(dirname "$0")/common.sh"
# A runtime folder of its own for the single-instance lock: no other run meets it.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

start_display || fail "no virtual display"

# The window titled $1 (default: the product's), taken literally.
find_window() {
    local pattern
    pattern=$(printf '%s' "${1:-$title}" | sed 's/[][\\.*^$()+?{}|]/\\&/g')
    window=$(xdotool search --name "^$pattern\$" 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
# The progress bar's region of the window, as a small picture.
bar_picture() { import -window "$window" -crop 260x20+10+140 +repage "$1" 2>/dev/null; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]; }

# The panel's states, as its log tells them ("window: ready to upload").
says() { grep -q "window: $2\$" "$1" 2>/dev/null; }
# The bar, once two pictures half a second apart are the same.
bar_settled() {
    bar_picture "$work/bar-a.png"
    sleep 0.5
    bar_picture "$1"
    same_picture "$work/bar-a.png" "$1"
}

#---------------------------------------------------------------- the demo
"$demo" --log "$work/demo.log" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
pids+=($demo_pid)
until_true 300 find_window "$demo_title" || fail "the demo's window did not appear as \"$demo_title\""
# Its size once it is mapped: found by its name, it may not be yet.
until_true 300 viewable "$window" || fail "the demo's window was never mapped: $(window_state "$window")"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "500x230" ] || fail "window is $geometry, not 500x230"
pass "window \"$demo_title\" is 500x230"

# The virtual amplifier plugs in after a second; Upload is pressed once the
# panel is ready for it.
until_true 600 says "$work/demo.log" "ready to upload" || fail "the demo never became ready: $(tail -n 5 "$work/demo.log")"
settled_window "$window" 500x230 || fail "the demo's window never settled: $(window_state "$window")"
bar_picture "$work/bar-before.png"
xdotool mousemove --sync --window "$window" 75 200 click 1

for i in $(seq 10); do
    bar_picture "$work/bar-$i.png"
done
changes=0
previous="$work/bar-before.png"
for i in $(seq 10); do
    same_picture "$previous" "$work/bar-$i.png" || changes=$((changes + 1))
    previous="$work/bar-$i.png"
done
[ "$changes" -ge 1 ] || fail "the progress bar changed $changes times while uploading"
until_true 600 says "$work/demo.log" "done" || fail "the demo's upload did not end as done: $(tail -n 5 "$work/demo.log")"
until_true 300 bar_settled "$work/bar-settled.png" || fail "the progress bar did not settle after \"done\""
same_picture "$work/bar-before.png" "$work/bar-settled.png" && fail "the progress bar looks as before the upload"
pass "the progress bar changed $changes times during the upload, then settled"

xdotool mousemove --window "$window" 0 0 click 1 >/dev/null 2>&1
close_by_button "$window" "$demo_pid" || fail "the demo did not exit after its close button"
wait "$demo_pid"; status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
pass "the close button quits the demo"

#---------------------------------------------------------------- the keyboard
# The same upload without the mouse: a click on the panel, Tab to Upload (its
# focus mark shows), Space, and "Done" on the bar as after the click above.
upload_picture() { import -window "$window" -crop 130x40+10+180 +repage "$1" 2>/dev/null; }
"$demo" --log "$work/keys.log" >"$work/keys.out" 2>"$work/keys.err" &
keys_pid=$!
pids+=($keys_pid)
until_true 300 find_window "$demo_title" || fail "the demo's window did not appear again"
until_true 600 says "$work/keys.log" "ready to upload" || fail "the demo never became ready: $(tail -n 5 "$work/keys.log")"
settled_window "$window" 500x230 || fail "the demo's window never settled: $(window_state "$window")"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool mousemove --sync --window "$window" 150 60 click 1   # the panel's background
upload_picture "$work/upload-unfocused.png"
xdotool key Tab
focus_mark() { upload_picture "$work/upload-focused.png" && ! same_picture "$work/upload-unfocused.png" "$work/upload-focused.png"; }
until_true 300 focus_mark || fail "Tab showed no focus mark on Upload"
xdotool key space
shows_done() { bar_picture "$work/bar-keys.png" && same_picture "$work/bar-keys.png" "$work/bar-settled.png"; }
until_true 300 shows_done || fail "Tab and Space did not upload to \"Done\""
pass "Tab to Upload shows its focus mark; Space uploads to \"Done\""
close_by_button "$window" "$keys_pid" || fail "the demo did not exit after its close button (keyboard run)"

#---------------------------------------------------------------- the product
"$product" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=($first)
until_true 300 find_window || fail "the product's window did not appear"
first_window=$window

"$product" >"$work/second.out" 2>"$work/second.err" &
second=$!
pids+=($second)
until_true 300 eval '! running $second' || fail "a second instance kept running"
wait "$second"; status=$?
[ "$status" -eq 0 ] || fail "the second instance exited with $status: $(cat "$work/second.err")"
running "$first" || fail "the first instance ended when the second started"
[ "$(xdotool search --name "^$title\$" | wc -l)" -eq 1 ] || fail "a second window opened"
# Raising is the window manager's, which this display has none of: front-e2e.sh.
pass "a second instance exits 0 and leaves the first running"

close_by_button "$first_window" "$first" || fail "the product did not exit after its close button"
pass "the close button quits the product"

#------------------------------------------------ a log reader that goes away
# The window logs to a pipe whose reader stops after 20 bytes: it keeps
# running, and its close button still ends it cleanly, its final log line
# written into the broken pipe and its lock file removed.
"$product" --log - 2>"$work/piped.err" > >(head -c 20 >/dev/null) &
piped=$!
pids+=($piped)
until_true 300 find_window || fail "the product's window did not appear with --log -"
piped_window=$window
sleep 0.5
running "$piped" || fail "the product ended when its log reader went"
close_by_button "$piped_window" "$piped" || fail "the product did not exit after its close button (--log -)"
wait "$piped"; status=$?
[ "$status" -eq 0 ] || fail "the product exited with $status, its log reader gone"
! compgen -G "$XDG_RUNTIME_DIR/*.lock" >/dev/null || fail "lock file left behind: $(ls "$XDG_RUNTIME_DIR")"
pass "a log reader that goes away ends nothing; the close button still quits cleanly"

#------------------------------------------------ a window that cannot start
# The reason on stderr and in a message box; the program waits for the box,
# then exits 1. Closed with Return, as a user would.
box_title="Voxmark Updater by Korvana"
cannot_start() {   # tag, expected stderr line, then the product's environment and arguments
    local tag=$1 expected=$2; shift 2
    env "$@" >"$work/$tag.out" 2>"$work/$tag.err" &
    local pid=$!
    pids+=($pid)
    local box=
    until_true 300 eval 'box=$(xdotool search --name "^$box_title\$" 2>/dev/null | head -n 1); [ -n "$box" ]' \
        || fail "$tag: no message box; stderr: $(cat "$work/$tag.err")"
    sleep 0.5
    running "$pid" || fail "$tag: the program ended with its message box up"
    [ -z "${VOXMARK_SHOTS:-}" ] || import -window "$box" "$VOXMARK_SHOTS/$tag-box.png" 2>/dev/null
    find_window && fail "$tag: the main window opened"
    close_box "$box" "$pid" || fail "$tag: the program did not end when its box was closed"
    wait "$pid"; local status=$?
    [ "$status" -eq 1 ] || fail "$tag: exit $status, not 1"
    grep -q -x -F -- "$expected" "$work/$tag.err" || fail "$tag: stderr: $(cat "$work/$tag.err")"
    [ ! -s "$work/$tag.out" ] || fail "$tag: printed on stdout: $(cat "$work/$tag.out")"
    pass "$tag: \"$expected\", a message box, exit 1 once it is closed"
}
cannot_start unwritable-log "voxmark-updater: cannot write the log file '$work/no-such-folder/x.log': No such file or directory" \
    "$product" --log "$work/no-such-folder/x.log"
# A folder where the lock file should be: the lock cannot be made.
mkdir -m 700 "$work/run-blocked"
mkdir "$work/run-blocked/juceAppLock_$box_title.lock"
cannot_start unusable-lock \
    "voxmark-updater: cannot take the single-instance lock: cannot make the lock file in $work/run-blocked: Is a directory" \
    XDG_RUNTIME_DIR="$work/run-blocked" "$product"

printed_nothing first.out first.err second.out second.err piped.err
echo "PASS"
