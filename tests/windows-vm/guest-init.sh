#!/bin/busybox sh
# The guest's init (template; run-vm-test.sh fills in the modules, the /tmp folders and the
# scenario script's arguments): the modules, the host's root read-only with a
# tmpfs on top, the results folder, then the scenarios in a chroot.
# SPDX-License-Identifier: GPL-3.0-or-later

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

@INSMODS@

up=$(cut -d ' ' -f 1 /proc/uptime)
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || echo "INFO the host's root did not mount"
mount -t tmpfs -o size=1536m tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work /new || echo "INFO no overlay"
for d in proc sys dev dev/pts dev/shm run tmp results; do mkdir -p /new/$d; done
mount -t proc proc /new/proc
mount -t sysfs sysfs /new/sys
mount -t devtmpfs devtmpfs /new/dev
mkdir -p /new/dev/pts /new/dev/shm
mount -t devpts devpts /new/dev/pts
mount -t tmpfs tmpfs /new/dev/shm
mount -t tmpfs tmpfs /new/run
# A /tmp of the guest's own (none of the host's Wine sockets), with the host's
# folders the scenarios need from there (@TMPKEEP@) mounted back over it.
i=0
for d in @TMPKEEP@; do mkdir -p /keep/$i; mount -o bind /new$d /keep/$i; i=$((i + 1)); done
mount -t tmpfs tmpfs /new/tmp
i=0
for d in @TMPKEEP@; do mkdir -p /new$d; mount -o bind /keep/$i /new$d || echo "INFO $d not mounted back"; i=$((i + 1)); done
mount -t 9p -o trans=virtio,version=9p2000.L results /new/results || echo "INFO the results folder did not mount"
echo "INFO guest ready for the chroot $up s after boot (modules loaded), $(cut -d ' ' -f 1 /proc/uptime) s with the mounts"

chroot /new /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
    /bin/bash @GUEST@
echo "WINDOWS-VM-EXIT $?"
sync
poweroff -f
