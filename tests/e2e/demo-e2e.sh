#!/usr/bin/env bash
# The demo's options: --help, --version and bad options without a display,
# then each simulated case on a virtual display, seen in the support log
# (the panel's states and the link's lines) and, with VOXMARK_SHOTS set, in a
# screenshot there.
# usage: demo-e2e.sh <demo executable>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail

demo=$1
. "$(dirname "$0")/common.sh"
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

#------------------------------------------------ options, no display
(unset DISPLAY; "$demo" --help >"$work/help.out" 2>"$work/help.err"); status=$?
[ "$status" -eq 0 ] || fail "--help exited with $status"
[ ! -s "$work/help.err" ] || fail "--help wrote on stderr: $(cat "$work/help.err")"
for option in --help --version --software --plug-after --unplug-after --no-midi --held \
              --silent-after-upload --no-toggle-answer --log; do
    grep -q -- "^  $option\b" "$work/help.out" || fail "--help does not list $option"
done
pass "--help lists every option, exits 0 without a display"

(unset DISPLAY; "$demo" --version >"$work/version.out" 2>&1); status=$?
[ "$status" -eq 0 ] && grep -q -x "Voxmark Updater Demo 1.0" "$work/version.out" \
    || fail "--version: exit $status, $(cat "$work/version.out")"
pass "--version"

# Each line: the arguments, then the message after the program's name.
while IFS='|' read -r arguments message; do
    # shellcheck disable=SC2086  # the arguments are words
    (unset DISPLAY; "$demo" $arguments >"$work/bad.out" 2>"$work/bad.err"); status=$?
    [ "$status" -eq 2 ] || fail "$arguments: exit $status, not 2"
    [ "$(head -n 1 "$work/bad.err")" = "voxmark-updater-demo: $message" ] \
        || fail "$arguments: stderr: $(cat "$work/bad.err")"
    sed -n 2p "$work/bad.err" | grep -q "^Usage: voxmark-updater-demo " || fail "$arguments: no usage: $(cat "$work/bad.err")"
    [ ! -s "$work/bad.out" ] || fail "$arguments: printed on stdout"
done <<'EOF'
--bogus|unknown option "--bogus"
--software|--software needs N
--software 19x9|not a valid N for --software: "19x9"
--software -5|not a valid N for --software: "-5"
--plug-after|--plug-after needs SECONDS
--plug-after soon|not a valid SECONDS for --plug-after: "soon"
--unplug-after 1.2.3|not a valid SECONDS for --unplug-after: "1.2.3"
--held --upload|unknown option "--upload"
EOF
pass "bad options: the program's name and the reason, the usage, exit 2"

#------------------------------------------------ each case on a display
start_display || fail "no virtual display"

title="RX370 Voxmark: Brightwell (Demo)"
find_window() { window=$(xdotool search --name "^RX370 Voxmark: Brightwell \(Demo\)\$" 2>/dev/null | head -n 1); [ -n "$window" ]; }
logged() { grep -q -F -- "$2" "$work/$1.log" 2>/dev/null; }
# The panel's states in the order logged, one per line.
states() { sed -n 's/^.* window: //p' "$work/$1.log"; }

demo_pid=
start_demo() {   # tag, options
    local tag=$1; shift
    "$demo" "$@" --log "$work/$tag.log" >"$work/$tag.out" 2>"$work/$tag.err" &
    demo_pid=$!
    pids+=($demo_pid)
    until_true 300 find_window || fail "$tag: no window titled \"$title\""
    settled_window "$window" 500x230 || fail "$tag: the window never settled: $(window_state "$window")"
}
end_demo() {   # tag
    [ -z "${VOXMARK_SHOTS:-}" ] || import -window "$window" "$VOXMARK_SHOTS/demo-$1.png" 2>/dev/null
    close_by_button "$window" "$demo_pid" || fail "$1: the demo did not exit after its close button"
    wait "$demo_pid"; local status=$?
    [ "$status" -eq 0 ] || fail "$1: the demo exited with $status"
    printed_nothing "$1.out" "$1.err"
}
click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1; }
upload() { click 75 200; }
toggle() { click 188 200; }

start_demo software --software 1949
until_true 300 logged software "window: software too old: update notice shown" \
    || fail "--software 1949: no update notice: $(states software)"
logged software "software number 1949" || fail "--software 1949: the amplifier did not say 1949"
end_demo software
pass "--software 1949: the update notice"

# The panel waits the same in these two: the support log tells them apart.
start_demo no-midi --no-midi --plug-after 0.2
until_true 100 logged no-midi "window: waiting for the amplifier" || fail "--no-midi: $(states no-midi)"
sleep 1.5
logged no-midi "outputs: none" || fail "--no-midi: ports were listed: $(cat "$work/no-midi.log")"
[ "$(states no-midi)" = "waiting for the amplifier" ] || fail "--no-midi: $(states no-midi)"
end_demo no-midi
pass "--no-midi: no ports at all; the amplifier is never found"

start_demo held --held --plug-after 0.2
until_true 300 logged held 'cannot open output 1 "RX370 USB MIDI" [128-0]: the device is in use by another program' \
    || fail "--held: $(cat "$work/held.log")"
[ "$(states held)" = "waiting for the amplifier" ] || fail "--held: $(states held)"
end_demo held
pass "--held: its port cannot be opened, in use by another program"

start_demo unplug --plug-after 0.2 --unplug-after 1.5
until_true 300 logged unplug "window: ready to upload" || fail "--unplug-after: never ready: $(states unplug)"
until_true 300 eval '[ "$(states unplug | tail -n 1)" = "waiting for the amplifier" ]' \
    || fail "--unplug-after: not unplugged: $(states unplug)"
end_demo unplug
pass "--plug-after 0.2 --unplug-after 1.5: found, then lost"

start_demo silent --silent-after-upload --plug-after 0.2
until_true 300 logged silent "window: ready to upload" || fail "--silent-after-upload: never ready: $(states silent)"
upload
until_true 300 logged silent "window: uploading" || fail "--silent-after-upload: the upload did not start"
until_true 100 logged silent "disconnected: the amplifier did not answer on the pair" \
    || fail "--silent-after-upload: $(sed -n '/window: uploading/,$p' "$work/silent.log")"
until_true 100 eval '[ "$(states silent | tail -n 1)" = "waiting for the amplifier" ]' \
    || fail "--silent-after-upload: $(states silent)"
logged silent "window: done" && fail "--silent-after-upload: the upload was confirmed"
end_demo silent
pass "--silent-after-upload: the upload is not confirmed"

start_demo toggle --no-toggle-answer --plug-after 0.2
until_true 300 logged toggle "window: ready to upload" || fail "--no-toggle-answer: never ready: $(states toggle)"
upload
until_true 300 logged toggle "window: done" || fail "--no-toggle-answer: the upload was not confirmed: $(states toggle)"
toggle
until_true 100 logged toggle "sent command 0x16" || fail "--no-toggle-answer: no toggle was sent"
until_true 100 logged toggle "disconnected: the amplifier did not answer on the pair" \
    || fail "--no-toggle-answer: $(sed -n '/sent command 0x16/,$p' "$work/toggle.log")"
until_true 100 eval '[ "$(states toggle | tail -n 1)" = "waiting for the amplifier" ]' \
    || fail "--no-toggle-answer: $(states toggle)"
end_demo toggle
pass "--no-toggle-answer: the upload is done, A / B is not answered"

echo "PASS"
