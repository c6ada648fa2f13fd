# The installed product's command line on the real sequencer (sourced by the
# guest's init after the test program): --list-ports, and --upload and --ab
# against voxmark-virtual-amp, with their exit codes, output and logs.
# Prints "PASS pN ..."/"FAIL pN ..." lines; adds its failures to $rc.
# SPDX-License-Identifier: GPL-3.0-or-later

product=/usr/bin/voxmark-updater
amp_name="RX370 Virtual Amp"
# F0, the maker's three bytes, device 00, then the model and the command.
header=F07D564D00
stamped='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
product_failed=0
amp_pid=

start_amp() {   # tag, software number
    /bin/voxmark-virtual-amp --model 0x74 --sw "$2" --name "$amp_name" --log "/tmp/$1.log" \
        >"/tmp/$1.out" 2>"/tmp/$1.err" </dev/null &
    amp_pid=$!
    # Its port, not only its client: the client appears first. The guard
    # (30 s) only stops a hang.
    i=0
    until grep -q "^  Port .*\"$amp_name\"" /proc/asound/seq/clients 2>/dev/null || [ $i -ge 300 ]; do
        sleep 0.1
        i=$((i + 1))
    done
}

stop_amp() {
    [ -n "$amp_pid" ] && kill "$amp_pid" 2>/dev/null && wait "$amp_pid" 2>/dev/null
    amp_pid=
}

# The product, with its stdout and stderr in /tmp/<tag>.stdout and .stderr.
run_product() {   # arguments...
    timeout 90 "$product" "$@" >"/tmp/$tag.stdout" 2>"/tmp/$tag.stderr" </dev/null
    status=$?
}

# Collects a scenario's failures, then prints its verdict; on failure, what
# the product printed and logged (/tmp/<tag>.trace).
begin() { id=$1; tag=$2; title=$3; failures=; }
check() { eval "$1" || failures="$failures; $2"; }
verdict() {
    if [ -z "$failures" ]; then
        echo "PASS $id $title${1:+: $1}"
    else
        echo "FAIL $id $title${failures}"
        product_failed=$((product_failed + 1))
        for f in "/tmp/$tag.stdout" "/tmp/$tag.stderr" "/tmp/$tag.trace"; do
            [ -f "$f" ] && sed "s|^|${f#/tmp/}: |" "$f" | tail -n 60 | cut -c 1-200
        done
    fi
}

# Messages that the amplifier logged ("t_ms HEX events") of a command, as hex.
amp_messages() {   # amp log, command byte in hex
    awk -v p="${header}74$2" 'index($2, p) == 1 { print $2 }' "$1"
}

# The position of a port in the first list of a kind that a log shows.
port_index() {   # log, outputs|inputs, name
    grep -m 1 " $2: " "$1" | grep -o "[0-9]* \"$3[^\"]*\"" | head -n 1 | cut -d ' ' -f 1
}

# The positions that the log's rounds asked (outputs) or heard (inputs), one
# a line: "round: requests on outputs 0, 1; listening on inputs 0, 2".
round_ports() {   # log, outputs|inputs
    awk -v which="$2" '
        i = index($0, "round: requests on outputs ") {
            split(substr($0, i + 27), halves, "; listening on inputs ")
            n = split(which == "outputs" ? halves[1] : halves[2], items, ", ")
            for (k = 1; k <= n; k++) print items[k]
        }' "$1"
}

#------------------------------------------------------------------------------
start_amp pamp1 2000

begin p1 list "product --list-ports: Midi Through first, the VirMIDI ports and the amplifier"
run_product --list-ports
check '[ $status -eq 0 ]' "exit $status"
check '[ ! -s /tmp/list.stderr ]' "stderr not empty"
check 'sed -n 2p /tmp/list.stdout | grep -q "^  0  Midi Through Port-0  \["' "Midi Through is not output 0"
check '[ $(grep -c "VirMIDI" /tmp/list.stdout) -ge 4 ]' "fewer than two VirMIDI ports in each list"
check '[ $(grep -c "$amp_name" /tmp/list.stdout) -eq 2 ]' "the amplifier is not in both lists"
verdict "$(grep -c '\[' /tmp/list.stdout) ports listed"

begin p2 upload "product --upload: done, exit 0, the amplifier got the 502-byte preset, the log tells the discovery"
run_product --upload --timeout 60 --log /tmp/upload.trace
presets=$(amp_messages /tmp/pamp1.log 02)
check '[ $status -eq 0 ]' "exit $status"
check '[ ! -s /tmp/upload.stderr ]' "stderr not empty"
check '[ "$(tail -n 1 /tmp/upload.stdout)" = "Done: the amplifier confirmed the Voxmark." ]' "the last line is not Done."
check '[ $(echo "$presets" | grep -c .) -eq 1 ]' "$(echo "$presets" | grep -c .) preset messages reached the amplifier"
check '[ ${#presets} -eq 1004 ] && [ "${presets%F7}" != "$presets" ]' "the preset message is ${#presets} hex digits long, not 502 bytes ending in F7"
check '! grep -Evq "$stamped" /tmp/upload.trace' "a log line without a timestamp"
check 'grep "outputs: " /tmp/upload.trace | head -n 1 | grep "Midi Through" | grep "VirMIDI" | grep -q "$amp_name"' "no output list with Midi Through, VirMIDI and the amplifier"
check 'grep -q "inputs: .*$amp_name" /tmp/upload.trace' "no input list"
amp_out=$(port_index /tmp/upload.trace outputs "$amp_name")
amp_in=$(port_index /tmp/upload.trace inputs "$amp_name")
check '[ -n "$amp_out" ] && [ -n "$amp_in" ]' "the amplifier's positions are not in the lists"
check 'round_ports /tmp/upload.trace outputs | grep -qx "$amp_out"' "no round asked the amplifier's output $amp_out"
check 'round_ports /tmp/upload.trace inputs | grep -qx "$amp_in"' "no round heard the amplifier's input $amp_in"
# Taken on the amplifier's input, and either confirmed on its own output or
# chosen at once as the answer to that output's request (the only one that
# could be answered there).
at_once="answer on input $amp_in to output $amp_out, one device: the only request that could be answered there"
check 'grep -q -e "answer on input $amp_in$" -e "$at_once$" /tmp/upload.trace' "no answer taken on the amplifier's input"
check 'grep -q -e "confirming: output $amp_out, input $amp_in, one device$" -e "$at_once$" /tmp/upload.trace' "the pair was neither confirmed on the amplifier's own output nor chosen as its only answer"
check 'grep -q "received .*0x04.*model 0x74.*software number 2000" /tmp/upload.trace' "no software-number reply"
check 'grep -q "pair.*$amp_name.*$amp_name" /tmp/upload.trace' "no pair chosen on the amplifier's ports"
check 'grep -q "sent .*0x02.*model 0x74.*502 bytes" /tmp/upload.trace' "the preset is not in the log"
check 'tail -n 1 /tmp/upload.trace | grep -q "final state: done (exit 0)"' "the final state is not done"
verdict "$(grep -c . /tmp/upload.trace) log lines, $(grep -c 'round:' /tmp/upload.trace) rounds, $(grep -q "$at_once$" /tmp/upload.trace && echo "chosen at once" || echo "confirmed")"
# The whole log on the console, for the record.
sed 's/^/TRACE /' /tmp/upload.trace | cut -c 1-240

begin p3 ab "product --ab: the A / B toggle reaches the amplifier"
run_product --ab --timeout 60 --log /tmp/ab.trace
check '[ $status -eq 0 ]' "exit $status"
check '[ "$(amp_messages /tmp/pamp1.log 16)" = "${header}7416F7" ]' "toggle: $(amp_messages /tmp/pamp1.log 16)"
check 'tail -n 1 /tmp/ab.trace | grep -q "final state: A / B toggle sent (exit 0)"' "the final state"
verdict

# Another program holds the hardware MIDI port's raw device (its input):
# the sequencer refuses a subscription to read from it.
serial_card=$(awk '/Serial/ && $1 ~ /^[0-9]+$/ { print $1; exit }' /proc/asound/cards)
amidi -p "hw:$serial_card,0" -d >/tmp/held.amidi 2>&1 </dev/null &
holder=$!
# Held from the moment /proc shows an owner of the device's input.
i=0
until awk '/^Input/ { i = 1 } /^Output/ { i = 0 } i && /Owner PID/ { f = 1 } END { exit !f }' \
          "/proc/asound/card$serial_card/midi0" 2>/dev/null || ! kill -0 $holder 2>/dev/null || [ $i -ge 300 ]; do
    sleep 0.1
    i=$((i + 1))
done

begin o1 held-list "product --list-ports, the serial MIDI card's input held by amidi: marked, the others not"
run_product --list-ports
check 'kill -0 $holder 2>/dev/null' "amidi did not hold hw:$serial_card,0: $(cat /tmp/held.amidi)"
check '[ $status -eq 0 ]' "exit $status"
check '[ ! -s /tmp/held-list.stderr ]' "stderr not empty"
held_in=$(sed -n '/^MIDI inputs/,$p' /tmp/held-list.stdout | grep "Serial MIDI")
held_out=$(sed -n '1,/^MIDI inputs/p' /tmp/held-list.stdout | grep "Serial MIDI")
check 'echo "$held_in" | grep -q "\]  (cannot be opened: the sequencer refused the connection; another program may be using the device)$"' "the held input is not marked: $held_in"
check '[ -n "$held_out" ] && ! echo "$held_out" | grep -q "cannot be opened"' "the output, which nobody holds, is marked or missing: $held_out"
check '[ $(grep -c "cannot be opened" /tmp/held-list.stdout) -eq 1 ]' "$(grep -c "cannot be opened" /tmp/held-list.stdout) ports marked, expected 1"
verdict "$held_in"
sed 's/^/INFO o1 --list-ports: /' /tmp/held-list.stdout

begin o2 held-log "product --upload, the same port held: the log names it and why, it is never listened to, the upload is done"
run_product --upload --timeout 60 --log /tmp/held-log.trace
held_index=$(grep -m 1 "inputs: " /tmp/held-log.trace | grep -o '[0-9]* "Serial MIDI[^"]*"' | cut -d ' ' -f 1)
check '[ $status -eq 0 ]' "exit $status"
check '[ -n "$held_index" ]' "no Serial MIDI input listed"
check 'grep -q "cannot open input $held_index \"Serial MIDI[^\"]*\" \[[0-9]*-[0-9]*\]: the sequencer refused the connection; another program may be using the device" /tmp/held-log.trace' "the log does not say that the input cannot be opened and why"
check 'grep -q "round: " /tmp/held-log.trace' "no round of requests"
check '! round_ports /tmp/held-log.trace inputs | grep -qx "$held_index"' "listened to in $(round_ports /tmp/held-log.trace inputs | grep -cx "$held_index") rounds as if it worked"
verdict "$(grep -m 1 'cannot open input' /tmp/held-log.trace | cut -c 25-)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
stop_amp

begin p4 old "product --upload, software 1949: exit 4, the update notice, nothing uploaded"
start_amp pamp2 1949
run_product --upload --timeout 60 --log /tmp/old.trace
stop_amp
check '[ $status -eq 4 ]' "exit $status"
check 'grep -q "latest software" /tmp/old.stderr' "no update notice on stderr"
check '[ -z "$(amp_messages /tmp/pamp2.log 02)" ]' "a preset reached the amplifier"
check 'grep -q "software number 1949" /tmp/old.trace' "the log lacks the software number"
check 'tail -n 1 /tmp/old.trace | grep -q "final state: software too old: 1949, 1950 needed (exit 4)"' "the final state"
verdict

begin p5 none "product --upload without an amplifier: exit 3 after the timeout"
run_product --upload --timeout 3 --log /tmp/none.trace
check '[ $status -eq 3 ]' "exit $status"
check 'grep -q "No amplifier answered within 3 s" /tmp/none.stderr' "no message on stderr"
check 'round_ports /tmp/none.trace outputs | grep -qx 0 && round_ports /tmp/none.trace inputs | grep -qx 0' "no round asked and heard Midi Through"
check '! grep -q "pair" /tmp/none.trace' "a pair was chosen (Midi Through taken for the amplifier?)"
check 'tail -n 1 /tmp/none.trace | grep -q "final state: no amplifier found within 3 s (exit 3)"' "the final state"
verdict

[ $product_failed -eq 0 ] || [ $rc -ne 0 ] || rc=1
