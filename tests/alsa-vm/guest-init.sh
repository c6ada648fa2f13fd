#!/bin/busybox sh
# The guest's init (template; run-vm-test.sh fills in the modules and the
# timeout): loads the sound and USB modules, runs the test program with its
# stderr in a file, then the product's command line, then both against the
# amplifier as a USB-MIDI device, reports, and powers off.
# SPDX-License-Identifier: GPL-3.0-or-later

/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

@INSMODS@

i=0
while [ ! -e /dev/snd/seq ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
echo "INFO devices: $(ls /dev/snd | tr '\n' ' ')"
grep -E '^(Client|  Port)' /proc/asound/seq/clients | sed 's/^ */INFO seq: /'
sed 's/^/INFO card: /' /proc/asound/cards

timeout @GUEST_TIMEOUT@ /bin/voxmark-alsa-vm-test --amp /bin/voxmark-virtual-amp --dir /tmp 2>/tmp/test.err
rc=$?
echo "INFO test program exit $rc"

# The product prints nothing on stderr in normal operation.
if [ -s /tmp/test.err ]; then
    echo "FAIL h nothing on the test program's stderr: $(wc -c </tmp/test.err) bytes"
    sed 's/^/STDERR /' /tmp/test.err
    [ $rc -ne 0 ] || rc=1
else
    echo "PASS h nothing on the test program's stderr"
fi

# --- the installed product's command line ---------------------------------------
. /guest-product.sh

# --- the amplifier as a USB-MIDI device ---------------------------------------------
. /guest-usb.sh

if [ $rc -ne 0 ]; then
    for f in /tmp/amp*.out /tmp/amp*.err /tmp/amp*.log; do
        [ -f "$f" ] && tail -n 40 "$f" | sed "s|^|${f#/tmp/}: |" | cut -c 1-200
    done
fi

echo "ALSA-VM-EXIT $rc"
poweroff -f
