#!/usr/bin/env bash
# The verdicts on what the guest's scenarios left in the results folder
# (guest-scenarios.sh): one "PASS wN ..." or "FAIL wN ..." line each. The
# program's own word is its log's final state; what amidi recorded on the USB
# gadget's side is what the amplifier received; the exit code must be the
# expected one, or 139 when Wine crashed at exit after the final state was
# written (a fault in Wine's ALSA driver's MIDI thread, which a plain JUCE
# program that has listed the MIDI devices shows too: run-vm-test.sh).
# usage: judge.sh <results folder> <preset .hex>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
cd "$1" || exit 2
# The program sends the stored message with its model byte (the sixth) set to
# the model that answered.
stored=$(cat "$2")
preset=${stored:0:10}74${stored:12}
# F0, the maker's three bytes, device 00, the model.
header=F07D564D0074
failed=0

begin() { id=$1; tag=$2; title=$3; failures=; details=; }
check() { eval "$1" || failures="$failures; $2"; }
note() { details="$details, $1"; }
verdict() {
    if [ -z "$failures" ]; then
        echo "PASS $id $title$details"
    else
        echo "FAIL $id $title$failures$details"
        failed=$((failed + 1))
        for f in "$tag.stdout" "$tag.stderr" "$tag.log" "$tag.usb" usb-gadget.txt; do
            [ -f "$f" ] && tr -d '\r' <"$f" | tail -n 40 | cut -c 1-200 | sed "s|^|  $f: |"
        done
    fi
}

exit_of() { cat "$tag.exit" 2>/dev/null || echo none; }
# The expected code, or Wine's crash at exit once the log has its final state.
exit_ok() {   # expected code
    local code
    code=$(exit_of)
    [ "$code" = "$1" ] || { [ "$code" = 139 ] && grep -q "final state:" "$tag.log" 2>/dev/null; }
}
exit_note() {
    local code
    code=$(exit_of)
    if [ "$code" = 139 ]; then note "exit 139 (Wine crashed at exit, after the final state)"; else note "exit $code"; fi
    note "run $(awk '{ printf "%.1f", $2 - $1 }' "$tag.times" 2>/dev/null) s"
}
final_state() { tr -d '\r' <"$tag.log" 2>/dev/null | sed -n 's/^.*final state: //p' | tail -n 1; }
# Seconds from the log's first line to the first line matching a pattern.
log_seconds() {
    tr -d '\r' <"$tag.log" 2>/dev/null | awk -v p="$1" '
        { split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3] }
        NR == 1 { first = s }
        $0 ~ p { printf "%.2f", s - first; exit }'
}
# Messages that crossed USB to the amplifier with a command byte (hex), one per line.
amp_messages() { grep "^$header$1" "$tag.usb" 2>/dev/null; }
usb_name="RX370 Amp MIDI 1"
count() { grep -c . <<<"$1"; }
# The sysex messages aseqdump saw (lines "C:P  System exclusive  F0 ...").
sysex_seen() { grep -c "System exclusive" "$1" 2>/dev/null; }

#------------------------------------------------------------------------------
begin w1 list "--list-ports: the sequencer's ports as Wine's MIDI devices, Midi Through and the VirMIDI ports before the USB amplifier's"
outputs=$(tr -d '\r' <list.stdout | awk '/^MIDI outputs/ { o = 1; next } /^MIDI inputs/ { o = 0 } o')
inputs=$(tr -d '\r' <list.stdout | awk '/^MIDI inputs/ { i = 1; next } i')
position() { grep -n -F "$2" <<<"$1" | head -n 1 | cut -d: -f1; }
check 'exit_ok 0 || [ "$(exit_of)" = 139 ]' "exit $(exit_of)"
for name in "Midi Through Port-0" "VirMIDI 0-0" "VirMIDI 0-1" "$usb_name"; do
    check '[ -n "$(position "$outputs" "$name")" ]' "$name is not among the outputs"
    check '[ -n "$(position "$inputs" "$name")" ]' "$name is not among the inputs"
done
check '[ "$(position "$outputs" "Midi Through Port-0")" -lt "$(position "$outputs" "$usb_name")" ] 2>/dev/null' "Midi Through is not before the amplifier's port"
check '[ "$(position "$outputs" "VirMIDI 0-1")" -lt "$(position "$outputs" "$usb_name")" ] 2>/dev/null' "the VirMIDI ports are not before the amplifier's"
check '! grep -q -e f_midi -e Gadget list.stdout' "the USB gadget's own card is listed"
exit_note
verdict
echo "$outputs" | sed 's/^/  outputs: /'
echo "$inputs" | sed 's/^/  inputs: /'

#------------------------------------------------------------------------------
begin w2 upload "--upload: discovery across the other ports, Midi Through echoing, the preset byte for byte across USB"
presets=$(amp_messages 02)
pair=$(tr -d '\r' <upload.log 2>/dev/null | grep -o 'pair chosen: .*' | head -n 1)
check '[ "$(final_state)" = "done (exit 0)" ]' "final state \"$(final_state)\""
check 'exit_ok 0' "exit $(exit_of)"
check '[ "$(count "$presets")" -eq 1 ]' "$(count "$presets") preset messages crossed USB"
check '[ "$(head -n 1 <<<"$presets")" = "$preset" ]' "the preset that crossed USB differs from the program's ($(head -n 1 <<<"$presets" | wc -c) hex digits, $(wc -c <<<"$preset") expected)"
check 'grep -q "$usb_name.*$usb_name" <<<"$pair"' "pair: \"$pair\""
check '[ "$(sysex_seen upload.through)" -ge 1 ]' "nothing went through Midi Through"
check 'grep -q "^F07D564D" upload.other' "nothing reached the other VirMIDI port's raw device"
check '[ "$(sysex_seen upload.replies)" -ge 1 ]' "no reply seen on the amplifier's port"
check 'grep -q "Done." upload.stdout' "stdout lacks Done."
exit_note
note "$(grep -c 'round: ' upload.log 2>/dev/null) rounds, $(sysex_seen upload.through) requests echoed by Midi Through, $(grep -c '^F07D564D' upload.other) reached the other port"
note "pair chosen $(log_seconds 'pair chosen') s and done $(log_seconds 'final state') s after the log's first line"
note "preset $(( ${#preset} / 2 )) bytes, identical"
verdict
tr -d '\r' <upload.log 2>/dev/null | sed 's/^/  upload.log: /' | cut -c 1-220

#------------------------------------------------------------------------------
begin w3 ab "--ab: the A / B toggle crossed USB"
check '[ "$(final_state)" = "A / B toggle sent (exit 0)" ]' "final state \"$(final_state)\""
check 'exit_ok 0' "exit $(exit_of)"
check '[ "$(amp_messages 16)" = "${header}16F7" ]' "toggle messages at the amplifier: $(amp_messages 16 | tr '\n' ' ')"
check '[ -z "$(amp_messages 02)" ]' "a preset crossed USB"
exit_note
verdict

#------------------------------------------------------------------------------
begin w6 pulled "--upload, the cable pulled while the program waits for the answer after the preset: exit 5, not done"
presets=$(amp_messages 02)
check '[ -f pulled.pulled ]' "the cable was never pulled"
check '[ "$(final_state)" = "upload not confirmed by the amplifier (exit 5)" ]' "final state \"$(final_state)\""
check 'exit_ok 5' "exit $(exit_of)"
check '[ "$(count "$presets")" -eq 1 ] && [ "$presets" = "$preset" ]' "the preset did not cross whole before the pull"
check '! grep -q "Done." pulled.stdout' "stdout says Done."
exit_note
note "pulled $(awk -v p="$(cat pulled.pulled 2>/dev/null)" '{ printf "%.1f", p - $1 }' pulled.times 2>/dev/null) s after the start"
note "$(tr -d '\r' <pulled.log 2>/dev/null | grep -c 'disconnected: ') disconnections and $(tr -d '\r' <pulled.log 2>/dev/null | grep -c 'no answer on the pair') unanswered confirmations in its log"
verdict
tr -d '\r' <pulled.log 2>/dev/null | sed 's/^/  pulled.log: /' | cut -c 1-220

#------------------------------------------------------------------------------
begin w4 old "--upload, software 1949: exit 4, the update notice, nothing uploaded"
check '[ "$(final_state)" = "software too old: 1949, 1950 needed (exit 4)" ]' "final state \"$(final_state)\""
check 'exit_ok 4' "exit $(exit_of)"
check 'grep -q "software number 1949" old.log' "the log lacks the software number"
check 'grep -q "latest software" old.stderr' "no update notice on stderr"
check '[ -z "$(amp_messages 02)" ]' "a preset crossed USB"
check 'grep -q "pair chosen: .*$usb_name" old.log' "not found on the USB port after plugging the cable back"
exit_note
verdict

#------------------------------------------------------------------------------
begin w5 none "--upload with the cable pulled: exit 3 after the timeout, Midi Through not taken for the amplifier"
check '[ "$(final_state)" = "no amplifier found within 5 s (exit 3)" ]' "final state \"$(final_state)\""
check 'exit_ok 3' "exit $(exit_of)"
check 'grep -q "round: requests on outputs" none.log' "no round of requests"
check '! grep -q "pair chosen" none.log' "a pair was chosen"
check '[ "$(sysex_seen none.through)" -ge 1 ]' "nothing went through Midi Through"
check 'grep -q "No amplifier answered within 5 s" none.stderr' "no message on stderr"
exit_note
verdict

[ "$failed" -eq 0 ]
