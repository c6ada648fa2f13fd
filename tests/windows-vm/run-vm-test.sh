#!/usr/bin/env bash
# The Windows command line on a real ALSA sequencer: voxmark-updater.exe under
# Wine, in a qemu guest with Debian's kernel, the sequencer, Midi Through and
# two VirMIDI ports. The amplifier is a USB-MIDI device: a gadget on the
# kernel's dummy USB host-and-device controllers, which its USB audio driver
# enumerates as "RX370 Amp MIDI 1", listed after Midi Through and the VirMIDI
# ports; behind the gadget the stand-in (voxmark-virtual-amp --raw) answers
# (tests/alsa-vm/usb-gadget.sh). aseqdump, aconnect and amidi are the
# witnesses; amidi on the gadget's raw device records what crossed USB.
#
# The guest has the host's root read-only over 9p with a tmpfs overlay on top,
# and chroots into it: Wine, the builds and the Wine prefix made here are all
# there without copying. It writes what each scenario did into a writable 9p
# folder ($work/results); this script judges it.
#
# Wine often crashes at exit (139) after the program's work is done: the
# verdicts come from the program's log (--log) and what the amplifier
# received; the exit code is shown beside them and must be the expected one or
# that crash. The crash is Wine's: its ALSA driver's MIDI thread
# (winealsa_midi_notify) faults as the process ends, in a plain JUCE program
# too. Before the scenarios the guest runs one, voxmark-minimal-midi.exe (each
# --minimal, by default the one beside voxmark-preset-hex.exe), then the
# product's --list-ports, with Wine's exception trace, and prints their exit
# codes and the faulting thread as INFO lines; they decide nothing.
#
# usage: run-vm-test.sh --console voxmark-updater.exe --preset-hex voxmark-preset-hex.exe
#                       --amp voxmark-virtual-amp --work DIR [--minimal voxmark-minimal-midi.exe]
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../alsa-vm/vm-kernel.sh"
console= preset_hex= amp= work=
minimal=()
while [ $# -gt 0 ]; do
    case $1 in
        --console) console=$2; shift 2 ;;
        --preset-hex) preset_hex=$2; shift 2 ;;
        --amp) amp=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --minimal) minimal+=("$2"); shift 2 ;;
        *) echo "run-vm-test.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -f "$console" ] && [ -f "$preset_hex" ] && [ -x "$amp" ] && [ -n "$work" ] || {
    echo "usage: run-vm-test.sh --console EXE --preset-hex EXE --amp BIN --work DIR [--minimal EXE]" >&2; exit 2; }
console=$(realpath "$console") preset_hex=$(realpath "$preset_hex") amp=$(realpath "$amp")
[ ${#minimal[@]} -gt 0 ] || minimal=("$(dirname "$preset_hex")/voxmark-minimal-midi.exe")
for i in "${!minimal[@]}"; do
    if [ -f "${minimal[$i]}" ]; then minimal[$i]=$(realpath "${minimal[$i]}"); else unset "minimal[$i]"; fi
done
mkdir -p "$work"
work=$(realpath "$work")

host_timeout=900   # the whole guest run
t0=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

for p in qemu-system-x86 busybox-static kmod cpio alsa-utils wine64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
        echo "missing package $p (scripts/windows installs it)" >&2; exit 1; }
done
busybox=/bin/busybox
if ldd "$busybox" >/dev/null 2>&1; then
    echo "$busybox is not the static build (busybox-static)" >&2; exit 1
fi

# --- kernel: Debian's, unpacked here, nothing installed ------------------------------
kernel_dir=$work/kernel
voxmark_vm_kernel "$kernel_dir" './lib/modules/*/kernel/fs/*' './lib/modules/*/kernel/net/9p/*' \
    './lib/modules/*/kernel/drivers/virtio/*' './lib/modules/*/kernel/drivers/usb/*' \
    './lib/modules/*/kernel/drivers/media/mc/*'

# --- the Wine prefix, made here with Wine's ALSA driver on (for its MIDI) ----------
prefix=$work/wine
if [ ! -f "$prefix/.voxmark-ready" ]; then
    start=$(date +%s.%N)
    rm -rf "$prefix"
    (
        export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        wine wineboot --init >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
        "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -w
    )
    touch "$prefix/.voxmark-ready"
    echo "INFO Wine prefix with the ALSA driver made in $(elapsed "$start") s"
fi

# The message the amplifier must receive, byte for byte.
WINEPREFIX=$prefix WINEDEBUG=-all wine "$preset_hex" 2>/dev/null | tr -d '\r\n' >"$work/preset.hex"
[ "$(wc -c <"$work/preset.hex")" -gt 20 ] || { echo "voxmark-preset-hex printed nothing" >&2; exit 1; }

# --- initramfs: busybox, the modules, the init ---------------------------------------
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,lib/modules,host,rw,new,keep}
cp "$busybox" "$stage/bin/busybox"
# The 9p share and the overlay, then the sound and USB modules as tests/alsa-vm
# loads them.
declare -A module_args=([snd-virmidi]="midi_devs=2")
voxmark_vm_modules "$kernel_dir" "$stage" virtio_pci 9pnet_virtio 9p overlay \
    snd-hrtimer snd-seq-dummy snd-seq-midi snd-virmidi dummy_hcd libcomposite usb_f_midi snd-usb-audio
guest_args="$here/guest-scenarios.sh $console $amp $prefix $work/preset.hex ${minimal[*]}"
# The guest has a /tmp of its own: the folders under the host's /tmp that it
# needs (a checkout there) are mounted back over it.
keep=
for p in "$here" "$console" "$amp" "$prefix" "$work" "${minimal[@]}"; do
    case $p in
        /tmp/*/*) rest=${p#/tmp/}; top=/tmp/${rest%%/*} ;;
        *) continue ;;
    esac
    [[ " $keep " == *" $top "* ]] || keep="$keep $top"
done
sed -e "s|@GUEST@|$guest_args|" -e "s|@TMPKEEP@|${keep# }|" -e "/@INSMODS@/{r /dev/stdin
d}" "$here/guest-init.sh" >"$stage/init" <<<"$insmods"
chmod 755 "$stage/init"
newc_member() {   # name mode rdev-major rdev-minor: a node without mknod or root
    local size=$(( ${#1} + 1 ))
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%s\0' \
        0 "$2" 0 0 1 0 0 0 0 "$3" "$4" "$size" 0 "$1"
    head -c $(( (4 - (110 + size) % 4) % 4 )) /dev/zero
}
{
    (cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet)
    newc_member dev/console $(( 0020600 )) 5 1
    newc_member 'TRAILER!!!' 0 0 0
} >"$work/initramfs.cpio"

# --- run -----------------------------------------------------------------------------
results=$work/results
rm -rf "$results"
mkdir -p "$results"
console_log=$work/console.log
t1=$(date +%s.%N)
set +e
timeout "$host_timeout" qemu-system-x86_64 -machine accel=tcg -m 2048 -smp 2 \
    -nographic -nic none -no-reboot \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$results",mount_tag=results,security_model=none,multidevs=remap \
    -kernel "$vmlinuz" -initrd "$work/initramfs.cpio" \
    -append 'console=ttyS0 quiet loglevel=3 panic=-1' </dev/null >"$console_log" 2>&1
qemu_rc=$?
set -e
qemu_s=$(elapsed "$t1")
sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g' "$console_log" >"$console_log.txt"

# --- verdicts --------------------------------------------------------------------------
status=0
"$here/judge.sh" "$results" "$work/preset.hex" || status=$?
grep '^INFO ' "$console_log.txt" || true
echo "kernel $kver, qemu $qemu_s s (exit $qemu_rc), whole test $(elapsed "$t0") s"
if [ "$status" -ne 0 ]; then
    echo "---- guest console ($console_log.txt) ----"
    tail -n 80 "$console_log.txt"
fi
exit "$status"
