#!/bin/bash
# Inside the guest, in the chroot: the scenarios, each run of the Windows
# command line with what it printed, its log, its exit code and times, and
# what the witnesses saw, all written to /results for judge.sh on the host.
# usage: guest-scenarios.sh <voxmark-updater.exe> <voxmark-virtual-amp> <Wine prefix>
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

# The sequencer as the guest has it: Midi Through, two VirMIDI ports; the raw
# device behind the second is where the amplifier will be.
cat /proc/asound/seq/clients >seq-clients.txt
amidi -l >amidi.txt 2>&1
aconnect -l >aconnect.txt 2>&1
client_of() { awk -v n="$1" '$1 == "Client" && index($0, "\"" n "\"") { print $2 + 0; exit }' seq-clients.txt; }
through=$(client_of "Midi Through")
other=$(client_of "Virtual Raw MIDI 0-0")
behind=$(client_of "Virtual Raw MIDI 0-1")
other_raw=$(awk '/Virtual Raw MIDI/ { print $2 }' amidi.txt | sed -n 1p)
amp_raw=$(awk '/Virtual Raw MIDI/ { print $2 }' amidi.txt | sed -n 2p)
echo "INFO sequencer clients: Midi Through $through, VirMIDI $other ($other_raw) and $behind ($amp_raw, the amplifier's)"

# Wine's first start: the server, kept up, and the prefix's services.
start=$(now)
"$wineserver" -p
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "INFO Wine's first start: $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s"

amp_pid=
start_amp() {   # tag, software number
    "$amp" --raw "$amp_raw" --model 0x74 --sw "$2" --log "$1.amp" >"$1.amp-out" 2>&1 </dev/null &
    amp_pid=$!
    sleep 0.5
}
stop_amp() {
    [ -n "$amp_pid" ] || return 0
    kill "$amp_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$amp_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$amp_pid" 2>/dev/null; then
        echo "INFO the amplifier did not stop on SIGTERM"
        kill -KILL "$amp_pid"
    fi
    wait "$amp_pid" 2>/dev/null
    amp_pid=
}

# One run of the command line, watched: aseqdump on Midi Through (the echo)
# and on the amplifier's port (its replies), amidi on the raw side of the
# other VirMIDI port (what reached it), aconnect's view every 2 s.
run() {   # tag, arguments...
    local tag=$1; shift
    local watchers=()
    aseqdump -p "$through:0" >"$tag.through" 2>&1 & watchers+=($!)
    aseqdump -p "$behind:0" >"$tag.replies" 2>&1 & watchers+=($!)
    amidi -p "$other_raw" -d >"$tag.other" 2>&1 & watchers+=($!)
    (while :; do aconnect -l; echo "--"; sleep 2; done) >"$tag.aconnect" 2>&1 & watchers+=($!)
    sleep 0.5
    local started
    started=$(now)
    timeout 300 wine "$console" "$@" </dev/null >"$tag.stdout" 2>"$tag.stderr"
    echo $? >"$tag.exit"
    echo "$started $(now)" >"$tag.times"
    kill "${watchers[@]}" 2>/dev/null
    sleep 0.5
    kill -KILL "${watchers[@]}" 2>/dev/null
    wait "${watchers[@]}" 2>/dev/null
    echo "INFO ran $tag: exit $(cat "$tag.exit")"
}

start_amp list 2000
run list --list-ports
stop_amp

start_amp upload 2000
run upload --upload --timeout 90 --log upload.log
stop_amp

start_amp ab 2000
run ab --ab --timeout 90 --log ab.log
stop_amp

start_amp old 1949
run old --upload --timeout 90 --log old.log
stop_amp

run none --upload --timeout 5 --log none.log

"$wineserver" -k
sync
