#!/bin/busybox sh
# The amplifier as a USB-MIDI device in the guest: a gadget on the dummy
# host-and-device controller pair, made through configfs, which the kernel's
# USB audio driver enumerates on the host side as "RX370 Amp MIDI 1". Behind
# the gadget's raw MIDI device, amidi -d records what crossed USB (the
# witness, /tmp/usb-witness.txt) and passes it on to voxmark-virtual-amp,
# which answers on the same device's output.
#
# usage: usb-gadget.sh make | on [AMP OPTIONS...] | off | amp [AMP OPTIONS...]
#                      | thru [AMP OPTIONS...] | plug | unplug | port
#   make    the gadget, not bound; the host port's cable pulled
#   on      power on: bind the gadget, then start the stand-in
#   off     power off: stop the stand-in, unbind the gadget
#   amp     start the stand-in again with other options (the device stays)
#   thru    the same with a soft-thru stand-in instead: voxmark-uart-amp
#           --soft-thru, which also sends back out every byte it receives
#   plug / unplug   the cable: the host's hub port enabled / disabled
#   port    the hub port's folder in sysfs (its file "disable" is the cable)
# The stand-in is $VOXMARK_AMP, /bin/voxmark-virtual-amp by default.
# SPDX-License-Identifier: GPL-3.0-or-later

gadget=/sys/kernel/config/usb_gadget/amp
product="RX370 Amp"
# The gadget's sound card, at a fixed index so that it is the same after
# each power-on.
card=7
raw=hw:$card,0,0
witness=/tmp/usb-witness.txt
pids=/tmp/usb-amp.pids
amp=${VOXMARK_AMP:-/bin/voxmark-virtual-amp}

# The hub port of the dummy controller's root hub that the gadget is on.
port() {
    for bus in /sys/bus/usb/devices/usb*; do
        [ "$(cat "$bus/product" 2>/dev/null)" = "Dummy host controller" ] || continue
        n=${bus##*/usb}
        echo "$bus/$n-0:1.0/usb$n-port1"
        return 0
    done
    return 1
}

# Waits until `command` succeeds, for at most $1 tenths of a second: a guard
# against a hang, never a measure of speed.
until_true() {
    tenths=$1
    shift
    i=0
    until "$@"; do
        [ $i -ge "$tenths" ] && return 1
        sleep 0.1
        i=$((i + 1))
    done
}

gone() { for pid in $(cat "$pids"); do kill -0 "$pid" 2>/dev/null && return 1; done; return 0; }
input_held() {
    awk '/^Input/ { i = 1 } /^Output/ { i = 0 } i && /Owner PID/ { f = 1 } END { exit !f }' \
        /proc/asound/card$card/midi0 2>/dev/null
}

stop_amp() {
    [ -f "$pids" ] || return 0
    for pid in $(cat "$pids"); do kill "$pid" 2>/dev/null; done
    if ! until_true 300 gone; then
        echo "the stand-in's processes outlived SIGTERM by 30 s: $(cat "$pids")" >&2
        for pid in $(cat "$pids"); do kill -9 "$pid" 2>/dev/null; done
    fi
    rm -f "$pids"
    # The device's input free again, for the next amidi.
    until_true 300 eval '! input_held' || { echo "the gadget's input still held after the stand-in went" >&2; return 1; }
}

# The pipeline's processes, by the command lines they run; true once all three run.
find_amp() {
    for p in /proc/[0-9]*; do
        case $({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null) in
            "amidi -p $raw -d "*|"tee -a $witness "*|"$amp --raw $raw "*) echo "${p#/proc/}" ;;
        esac
    done >"$pids"
    [ "$(wc -l <"$pids")" -ge 3 ]
}

# amidi holds the device's input; the stand-in opens only its output.
start_amp() {
    [ -e /dev/snd/midiC${card}D0 ] || { echo "no /dev/snd/midiC${card}D0" >&2; return 1; }
    amidi -p "$raw" -d 2>>/tmp/usb-amidi.err | tee -a "$witness" \
        | "$amp" --raw "$raw" --hex-input --model 0x74 --sw 2000 "$@" \
            --log /tmp/usb-amp.log >>/tmp/usb-amp.out 2>>/tmp/usb-amp.err &
    until_true 300 find_amp || { echo "the stand-in's pipeline did not start: $(cat "$pids")" >&2; return 1; }
    # Until amidi holds the input, what crosses USB is not recorded.
    until_true 300 input_held || { echo "amidi did not take the gadget's input: $(tail -n 3 /tmp/usb-amidi.err)" >&2; return 1; }
}

case $1 in
    make)
        mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || exit 1
        mkdir -p "$gadget" && cd "$gadget" || exit 1
        echo 0x1209 >idVendor
        echo 0x0001 >idProduct
        mkdir -p strings/0x409 configs/c.1 functions/midi.amp
        echo "Voxmark" >strings/0x409/manufacturer
        echo "$product" >strings/0x409/product
        echo 1 >functions/midi.amp/in_ports
        echo 1 >functions/midi.amp/out_ports
        echo $card >functions/midi.amp/index
        echo AmpGadget >functions/midi.amp/id
        ln -s "$gadget/functions/midi.amp" configs/c.1/
        p=$(port) || { echo "no dummy host controller" >&2; exit 1; }
        echo 1 >"$p/disable"
        : >"$witness"
        ;;
    on)
        shift
        # The gadget's own card would get sequencer ports, as if it were on
        # the computer: none while it is bound.
        echo 0 >/sys/bus/snd_seq/drivers_autoprobe
        ls /sys/class/udc | head -n 1 >"$gadget/UDC"
        status=$?
        echo 1 >/sys/bus/snd_seq/drivers_autoprobe
        [ $status -eq 0 ] || exit 1
        start_amp "$@"
        ;;
    off)
        stop_amp
        echo "" >"$gadget/UDC"
        ;;
    amp)
        shift
        stop_amp
        start_amp "$@"
        ;;
    thru)
        shift
        stop_amp
        amp=/bin/voxmark-uart-amp
        start_amp --soft-thru "$@"
        ;;
    port)
        port
        ;;
    plug|unplug)
        p=$(port) || exit 1
        [ "$1" = plug ] && echo 0 >"$p/disable" || echo 1 >"$p/disable"
        ;;
    *)
        echo "usage: usb-gadget.sh make | on [options] | off | amp [options] | thru [options] | plug | unplug | port" >&2
        exit 2
        ;;
esac
