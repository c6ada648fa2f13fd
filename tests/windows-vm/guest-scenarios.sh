#!/bin/bash
# Inside the guest, in the chroot: the scenarios, each run of the Windows
# command line with what it printed, its log, its exit code and times, and
# what the witnesses saw, all written to /results for judge.sh on the host.
# usage: guest-scenarios.sh <voxmark-updater.exe> <voxmark-virtual-amp> <Wine prefix>
#                           <preset .hex> [<voxmark-minimal-midi.exe>...]
# SPDX-License-Identifier: GPL-3.0-or-later
set -u
# A copy in the guest's memory: Wine reads the sections of a PE file that are
# not page-aligned (MinGW's) with a single read, which the 9p share answers
# only in part, and the program then crashes at its first call into the rest.
mkdir -p /tmp/program
cp "$1" /tmp/program/
console=/tmp/program/$(basename "$1")
amp=$2
export WINEPREFIX=$3 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
results=/results
cd "$results" || exit 1
now() { cut -d ' ' -f 1 /proc/uptime; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The amplifier: a USB-MIDI device plugged in, with the stand-in behind it.
export VOXMARK_AMP=$amp
gadget=$(dirname "$0")/../alsa-vm/usb-gadget.sh
usb() { /bin/busybox sh "$gadget" "$@" >>usb-gadget.txt 2>&1; }
usb make && usb on && usb plug || echo "INFO the USB gadget could not be made, powered on and plugged in"
# Waits until `command` succeeds, for at most $1 tenths of a second: a guard
# against a hang, never a measure of speed.
until_true() {
    local tenths=$1 i=0
    shift
    until "$@"; do
        [ $i -ge "$tenths" ] && return 1
        sleep 0.1
        i=$((i + 1))
    done
}
until_true 300 grep -q '^  Port .*"RX370 Amp' /proc/asound/seq/clients \
    || echo "INFO the USB amplifier's port is not listed: $(grep Client /proc/asound/seq/clients | tr '\n' ' ')"
witness=/tmp/usb-witness.txt

# The sequencer as the guest has it: Midi Through, two VirMIDI ports and the
# USB amplifier's port.
cat /proc/asound/seq/clients >seq-clients.txt
cat /proc/asound/cards >cards.txt
amidi -l >amidi.txt 2>&1
aconnect -l >aconnect.txt 2>&1
client_of() { awk -v n="$1" '$1 == "Client" && index($0, "\"" n "\"") { print $2 + 0; exit }' seq-clients.txt; }
through=$(client_of "Midi Through")
other=$(client_of "Virtual Raw MIDI 0-0")
usb_client=$(client_of "RX370 Amp")
other_raw=$(awk '/Virtual Raw MIDI/ { print $2 }' amidi.txt | sed -n 1p)
echo "INFO sequencer clients: Midi Through $through, VirMIDI $other ($other_raw), the USB amplifier $usb_client"

# Wine's first start: the server, kept up, and the prefix's services.
start=$(now)
"$wineserver" -p
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "INFO Wine's first start: $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s"

# For comparison only: plain JUCE programs on the same devices (JUCE started
# alone; the MIDI devices listed; every device opened and closed), then the
# product listing the ports, with Wine's traces of exceptions and threads: the
# exit code, and the thread that faulted, if one did. Never judged.
minimal_run() {   # tag, program, arguments...
    local tag=$1 program=$2
    shift 2
    local started
    started=$(now)
    WINEDEBUG=+seh,+thread timeout 60 wine "$program" "$@" </dev/null >"$tag.stdout" 2>"$tag.stderr"
    echo $? >"$tag.exit"
    local trace fault=none
    trace=$(tr -d '\r' <"$tag.stderr")
    local tid
    tid=$(sed -n 's/^\([0-9a-f]*\):trace:seh:handle_syscall_fault code=.*/\1/p; s/^\([0-9a-f]*\):trace:seh:dispatch_exception code=.*/\1/p' <<<"$trace" | head -n 1)
    if [ -n "$tid" ]; then
        fault="$(grep -m 1 "^$tid:trace:seh:.* code=" <<<"$trace" | sed 's/^.*code=/code=/' | cut -d ' ' -f 1,3,4)"
        fault="$fault in thread $tid $(sed -n "s/^$tid:trace:thread:SetThreadDescription ([^,]*, L\"\(.*\)\")\$/\1/p" <<<"$trace" | head -n 1)"
    fi
    echo "INFO $tag: exit $(cat "$tag.exit") in $(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s," \
        "last line printed: \"$(tr -d '\r' <"$tag.stdout" | tail -n 1 | sed 's/^ *//')\", fault: $fault"
}
n=0
for program in "${@:5}"; do
    n=$((n + 1))
    mkdir -p "/tmp/minimal-$n"
    cp "$program" "/tmp/minimal-$n/"
    program=/tmp/minimal-$n/$(basename "$program")
    for mode in init list open; do
        minimal_run "minimal-$n-$mode" "$program" "$mode"
    done
done
[ $n -eq 0 ] || minimal_run product-list "$console" --list-ports

# One run of the command line, watched: aseqdump on Midi Through (the echo)
# and on the amplifier's port (its replies), amidi on the raw side of the
# first VirMIDI port (what reached it), aconnect's view every 2 s; what
# crossed USB to the amplifier goes to <tag>.usb. A watcher given as
# "--pull-when CONDITION" pulls the cable once CONDITION holds for what
# crossed (a shell command reading it on stdin).
amp_log=/tmp/usb-amp.log
other_card=$(echo "$other_raw" | sed -n 's/^hw:\([0-9]*\).*/\1/p')
watchers_ready() {
    [ "$(awk '$1 == "Client" { inside = index($0, "\"aseqdump\"") > 0 }
              inside && /Connected From/ { n++ } END { print n + 0 }' /proc/asound/seq/clients)" -ge 2 ] &&
    awk '/^Input/ { i = 1 } /^Output/ { i = 0 } i && /Owner PID/ { f = 1 } END { exit !f }' \
        "/proc/asound/card$other_card/midi0" 2>/dev/null
}
witness_has_all() {   # witness offset, stand-in log lines before the run
    [ "$(tail -c +$(($1 + 1)) "$witness" | grep -cE '^F0([0-9A-F]{2})*F7$')" -ge "$(( $(wc -l <"$amp_log") - $2 ))" ]
}

run() {   # tag, [--pull-when CONDITION], arguments...
    local tag=$1; shift
    local pull_when=
    [ "$1" = --pull-when ] && { pull_when=$2; shift 2; }
    local watchers=()
    local from
    from=$(wc -c <"$witness")
    aseqdump -p "$through:0" >"$tag.through" 2>&1 & watchers+=($!)
    aseqdump -p "$usb_client:0" >"$tag.replies" 2>&1 & watchers+=($!)
    amidi -p "$other_raw" -d >"$tag.other" 2>&1 & watchers+=($!)
    (while :; do aconnect -l; echo "--"; sleep 2; done) >"$tag.aconnect" 2>&1 & watchers+=($!)
    if [ -n "$pull_when" ]; then
        (until tail -c +$((from + 1)) "$witness" | eval "$pull_when"; do sleep 0.02; done
         usb unplug; echo "$(now)" >"$tag.pulled") & watchers+=($!)
    fi
    # The run starts once the watchers listen: both aseqdumps connected,
    # amidi owning the VirMIDI port's input.
    until_true 300 watchers_ready || echo "INFO $tag: the watchers were not all listening"
    local amp_from
    amp_from=$(wc -l <"$amp_log" 2>/dev/null || echo 0)
    local started
    started=$(now)
    timeout 300 wine "$console" "$@" </dev/null >"$tag.stdout" 2>"$tag.stderr"
    echo $? >"$tag.exit"
    echo "$started $(now)" >"$tag.times"
    # Everything the stand-in received is in the witness too (tee hands it
    # on before writing it down): read it then.
    until_true 300 witness_has_all "$from" "$amp_from" || echo "INFO $tag: the witness lacks messages the stand-in logged"
    kill "${watchers[@]}" 2>/dev/null
    sleep 0.5
    kill -KILL "${watchers[@]}" 2>/dev/null
    wait "${watchers[@]}" 2>/dev/null
    tail -c +$((from + 1)) "$witness" | grep -E '^F0([0-9A-F]{2})*F7$' >"$tag.usb"
    echo "INFO ran $tag: exit $(cat "$tag.exit")"
}

run list --list-ports
run upload --upload --timeout 90 --log upload.log
run ab --ab --timeout 90 --log ab.log

# The cable pulled once the preset has crossed and the request after it: the
# stand-in answers 1.5 s late, so the program is waiting for that answer.
header=F07D564D0074
usb amp --latency 1500
run pulled --pull-when "grep -A 1000 '^${header}02' | grep -q '^${header}03F7\$'" --upload --timeout 90 --log pulled.log
usb plug

usb amp --sw 1949
run old --upload --timeout 90 --log old.log

usb unplug
run none --upload --timeout 5 --log none.log
cat /proc/asound/seq/clients >seq-clients-none.txt

usb off
"$wineserver" -k
sync
