# The amplifier as a USB-MIDI device (sourced by the guest's init after
# guest-product.sh): the gadget made and powered on with its cable pulled
# (usb-gadget.sh), the test program's USB scenarios, then the installed
# product's command line against the same device. amidi -d on the gadget's
# raw device is the witness of what crossed USB. Adds failures to $rc.
# SPDX-License-Identifier: GPL-3.0-or-later

usb_failed=0
product_failed=0
sh /usb-gadget.sh make && sh /usb-gadget.sh on || echo "INFO the USB gadget could not be made and powered on"
echo "INFO USB: udc $(ls /sys/class/udc), hub port $(sh /usb-gadget.sh port)"

timeout 300 /bin/voxmark-alsa-vm-test --usb --dir /tmp 2>/tmp/usb-test.err
usb_rc=$?
echo "INFO USB test program exit $usb_rc"
if [ -s /tmp/usb-test.err ]; then
    echo "FAIL usb8 nothing on the test program's stderr in the USB scenarios: $(wc -c </tmp/usb-test.err) bytes"
    sed 's/^/STDERR /' /tmp/usb-test.err
    usb_failed=$((usb_failed + 1))
else
    echo "PASS usb8 nothing on the test program's stderr in the USB scenarios"
fi
[ $usb_rc -eq 0 ] || usb_failed=$((usb_failed + 1))

# The complete sysex messages amidi recorded from byte offset $1 on, one a
# line (amidi -d starts a line at each status byte but F7).
crossed() {
    tail -c +$(($1 + 1)) /tmp/usb-witness.txt | grep -E '^F0([0-9A-F]{2})*F7$'
}
mark() { wc -c </tmp/usb-witness.txt; }
# Waits until the witness has recorded a message that starts with $2 from
# offset $1 on: amidi's record may come after the stand-in has answered.
# The guard (30 s) only stops a hang.
crossed_by_now() {
    i=0
    until crossed "$1" | grep -q "^$2"; do
        [ $i -ge 300 ] && return 1
        sleep 0.1
        i=$((i + 1))
    done
}
usb_name="RX370 Amp MIDI 1"

begin pu1 usb-list "product --list-ports: the USB amplifier in both lists, the gadget's own card in neither"
run_product --list-ports
check '[ $status -eq 0 ]' "exit $status"
check '[ $(grep -c "$usb_name" /tmp/usb-list.stdout) -eq 2 ]' "the USB port is not in both lists"
check '! grep -q -e f_midi -e Gadget /tmp/usb-list.stdout' "the gadget's own card is listed"
verdict "$(grep -c '\[' /tmp/usb-list.stdout) ports listed"
sed 's/^/INFO pu1 --list-ports: /' /tmp/usb-list.stdout

begin pu2 usb-upload "product --upload: Done, exit 0, the embedded preset crossed USB byte for byte, once"
from=$(mark)
run_product --upload --timeout 60 --log /tmp/usb-upload.trace
/bin/voxmark-alsa-vm-test --preset-hex 0x74 >/tmp/usb-preset.hex
crossed_by_now "$from" "${header}7402"
presets=$(crossed "$from" | grep "^${header}7402")
check '[ $status -eq 0 ]' "exit $status"
check '[ "$(tail -n 1 /tmp/usb-upload.stdout)" = "Done: the amplifier confirmed the Voxmark." ]' "the last line is not Done."
check '[ $(echo "$presets" | grep -c .) -eq 1 ]' "$(echo "$presets" | grep -c .) preset messages crossed USB"
check '[ -s /tmp/usb-preset.hex ] && [ "$presets" = "$(cat /tmp/usb-preset.hex)" ]' "the preset that crossed (${#presets} hex digits) is not the embedded one"
check 'grep -q "pair chosen: .*\"$usb_name\".*\"$usb_name\"" /tmp/usb-upload.trace' "the pair is not the USB port's"
check 'tail -n 1 /tmp/usb-upload.trace | grep -q "final state: done (exit 0)"' "the final state is not done"
verdict "$(( ${#presets} / 2 )) bytes identical; $(grep -c 'round:' /tmp/usb-upload.trace) rounds"

begin pu3 usb-ab "product --ab: the A / B toggle crossed USB"
from=$(mark)
run_product --ab --timeout 60 --log /tmp/usb-ab.trace
crossed_by_now "$from" "${header}7416"
check '[ $status -eq 0 ]' "exit $status"
check '[ "$(crossed "$from" | grep "^${header}7416")" = "${header}7416F7" ]' "toggles that crossed: $(crossed "$from" | grep "^${header}7416" | tr '\n' ' ')"
check 'tail -n 1 /tmp/usb-ab.trace | grep -q "final state: A / B toggle sent (exit 0)"' "the final state"
verdict
usb_failed=$((usb_failed + product_failed))

if [ $usb_failed -ne 0 ]; then
    for f in /tmp/usb-amp.err /tmp/usb-amp.out /tmp/usb-amidi.err /tmp/usb-gadget.txt; do
        [ -s "$f" ] && tail -n 20 "$f" | sed "s|^|${f#/tmp/}: |" | cut -c 1-200
    done
    echo "INFO USB witness, last lines:"
    tail -n 10 /tmp/usb-witness.txt | cut -c 1-160 | sed 's/^/  witness: /'
    dmesg | grep -i -e usb -e midi | tail -n 20 | sed 's/^/  dmesg: /'
    [ $rc -ne 0 ] || rc=1
fi
