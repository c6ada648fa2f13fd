#!/usr/bin/env bash
# Runs the ALSA end-to-end test program in a qemu guest with Debian's kernel:
# the sequencer, "Midi Through", two VirMIDI ports and one hardware MIDI port:
# the kernel's serial MIDI driver on the guest's second UART, whose far end is
# a UNIX socket on the host where voxmark-uart-amp plays the amplifier.
# Then the product itself, installed from the build folder as `cmake --install`
# lays it out, runs its command line there (guest-product.sh). Last, the
# amplifier as a real USB-MIDI device: a gadget on the kernel's dummy USB
# host-and-device controllers, enumerated by its USB audio driver
# (usb-gadget.sh, guest-usb.sh).
# The verdicts come back on the serial console as "PASS x ..."/"FAIL x ..."
# lines and an "ALSA-VM-EXIT n" marker.
#
# Usage: run-vm-test.sh --test BIN --amp BIN --uart-amp BIN --install BUILD_DIR --work DIR
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/vm-kernel.sh"
test_bin= amp_bin= uart_amp_bin= work= build_dir=
while [ $# -gt 0 ]; do
    case $1 in
        --test) test_bin=$2; shift 2 ;;
        --amp) amp_bin=$2; shift 2 ;;
        --uart-amp) uart_amp_bin=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --install) build_dir=$2; shift 2 ;;
        *) echo "run-vm-test.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -x "$test_bin" ] && [ -x "$amp_bin" ] && [ -x "$uart_amp_bin" ] && [ -n "$work" ] && [ -d "$build_dir" ] || {
    echo "usage: run-vm-test.sh --test BIN --amp BIN --uart-amp BIN --install BUILD_DIR --work DIR" >&2; exit 2; }

# Scenarios the guest must report; any missing one is a failure.
scenarios=(a b c d e f g h i j k l m t u v w)
# The link beside a hardware MIDI port, and port identity (the test program).
port_scenarios=(n o q r s)
# The product's command line (guest-product.sh).
product_scenarios=(p1 p2 p3 p4 p5 o1 o2)
# What the amplifier behind the hardware port received, checked here.
uart_scenarios=(n-uart q-uart)
# The amplifier as a USB-MIDI device: the test program, then the product.
usb_scenarios=(usb1 usb2 usb3 usb4 usb5 usb6 usb7 usb8 usb9 usb10 usb11 pu1 pu2 pu3)
# Routes a user makes between Midi Through and the USB amplifier.
route_scenarios=(route1 route2)
host_timeout=840     # the whole VM run
guest_timeout=420    # the test program inside it

t0=$(date +%s.%N)
mkdir -p "$work"

# --- host tools: installed by scripts/test, never by the test ----------------
packages=(qemu-system-x86 busybox-static kmod cpio libasound2-data)
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
        echo "missing package $p (scripts/test installs it)" >&2; exit 1; }
done

busybox=/bin/busybox
if ldd "$busybox" >/dev/null 2>&1; then
    echo "$busybox is not the static build (busybox-static)" >&2; exit 1
fi

# --- kernel: Debian's, unpacked in the build folder, nothing installed ----------
kernel_dir=$work/kernel
voxmark_vm_kernel "$kernel_dir" './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/drivers/media/mc/*' \
    './lib/modules/*/kernel/fs/configfs/*'

# --- the product, installed as a package would install it ------------------------
rm -rf "$work/install"
cmake --install "$build_dir" --prefix "$work/install" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2; echo "cmake --install failed" >&2; exit 1; }
product_bin=$work/install/bin/voxmark-updater
[ -x "$product_bin" ] || { echo "no $product_bin after cmake --install" >&2; exit 1; }

# --- initramfs -------------------------------------------------------------------
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,root,lib/modules,usr/bin,usr/share/alsa}
cp "$busybox" "$stage/bin/busybox"
strip -o "$stage/bin/voxmark-alsa-vm-test" "$test_bin"
strip -o "$stage/bin/voxmark-virtual-amp" "$amp_bin"
# Also the soft-thru stand-in behind the USB gadget (usb-gadget.sh thru).
strip -o "$stage/bin/voxmark-uart-amp" "$uart_amp_bin"
# A real peer that counts sequencer announcements; the witnesses of who
# holds which port and whether the raw MIDI device is free.
for tool in aseqdump aconnect amidi; do
    cp "/usr/bin/$tool" "$stage/bin/$tool"
done
cp "$product_bin" "$stage/usr/bin/voxmark-updater"
cp "$here/guest-product.sh" "$stage/guest-product.sh"
cp "$here/guest-usb.sh" "$stage/guest-usb.sh"
cp "$here/usb-gadget.sh" "$stage/usb-gadget.sh"
for bin in "$test_bin" "$amp_bin" "$uart_amp_bin" /usr/bin/aseqdump /usr/bin/aconnect /usr/bin/amidi "$product_bin"; do
    ldd "$bin" | awk '/=> \// { print $3 } /^[[:space:]]*\// { print $1 }'
done | sort -u | while read -r lib; do
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
done
cp /usr/share/alsa/alsa.conf "$stage/usr/share/alsa/"
# The queue timer first, so the sequencer finds it; COM2 as a MIDI interface
# without the F5 port prefix.
declare -A module_args=([snd-virmidi]="midi_devs=2" [snd-serial-u16550]="port=0x2f8 irq=3 adaptor=1")
# The USB pair: host and device controllers, the gadget framework with its
# MIDI function, and the USB audio driver of the host side.
voxmark_vm_modules "$kernel_dir" "$stage" snd-hrtimer snd-seq-dummy snd-seq-midi snd-virmidi snd-serial-u16550 \
    dummy_hcd libcomposite usb_f_midi snd-usb-audio
sed -e "s|@GUEST_TIMEOUT@|$guest_timeout|" \
    -e "/@INSMODS@/{r /dev/stdin
d}" "$here/guest-init.sh" > "$stage/init" <<<"$insmods"
chmod 755 "$stage/init"

# One "newc" archive member without data; the kernel takes concatenated
# archives, so the console node is added without mknod (and without root).
newc_member() {   # name mode rdev-major rdev-minor
    local size=$(( ${#1} + 1 ))
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%s\0' \
        0 "$2" 0 0 1 0 0 0 0 "$3" "$4" "$size" 0 "$1"
    head -c $(( (4 - (110 + size) % 4) % 4 )) /dev/zero
}
{
    (cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet)
    newc_member dev/console $(( 0020600 )) 5 1
    newc_member 'TRAILER!!!' 0 0 0
} > "$work/initramfs.cpio"

# --- run ---------------------------------------------------------------------------
console=$work/console.log
midi_socket=$work/midi.sock
uart_log=$work/uart-amp.log
rm -f "$midi_socket" "$uart_log"
t1=$(date +%s.%N)
set +e
# COM1 is the console; COM2 the MIDI port (pnpacpi=off, or ACPI gives 0x2f8
# to the console's only 8250 slot).
timeout "$host_timeout" qemu-system-x86_64 -machine accel=tcg -m 1024 -smp 1 \
    -nographic -nic none -no-reboot \
    -chardev socket,id=midi,path="$midi_socket",server=on,wait=off \
    -serial mon:stdio -serial chardev:midi \
    -kernel "$vmlinuz" -initrd "$work/initramfs.cpio" \
    -append 'console=ttyS0 quiet loglevel=3 panic=-1 8250.nr_uarts=1 pnpacpi=off' </dev/null >"$console" 2>&1 &
qemu_pid=$!
"$uart_amp_bin" --socket "$midi_socket" --log "$uart_log" --model 0x74 --sw 2000 2>"$work/uart-amp.err" &
uart_pid=$!
wait "$qemu_pid"
qemu_rc=$?
wait "$uart_pid"
uart_rc=$?
set -e
t2=$(date +%s.%N)
# Plain lines: no carriage returns, no terminal escapes from the firmware.
sed -e 's/\r//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g' "$console" >"$console.txt"

# --- the amplifier behind the hardware port ------------------------------------------
# The guest says what should have reached it ("EXPECT id HEX what"); its log
# ("t_ms HEX 1") tells whether it did, once. The verdicts join the guest's.
touch "$uart_log"
{
[ "$uart_rc" -eq 0 ] || echo "INFO voxmark-uart-amp exit $uart_rc: $(head -c 300 "$work/uart-amp.err")"
while read -r _ id hexbytes what; do
    count=$(awk -v m="$hexbytes" '$2 == m' "$uart_log" | wc -l)
    if [ "$count" -eq 1 ]; then
        echo "PASS $id-uart the amplifier behind the hardware port received $what (${#hexbytes} hex digits), once"
    else
        echo "FAIL $id-uart the amplifier behind the hardware port received $what $count times; its log:"
        cut -c 1-120 "$uart_log" | sed 's/^/  uart-amp: /' | tail -n 20
    fi
done < <(grep '^EXPECT ' "$console.txt" || true)
} >>"$console.txt"

# --- verdict -----------------------------------------------------------------------
passed=0 failed=0
for s in "${scenarios[@]}" "${port_scenarios[@]}" "${product_scenarios[@]}" "${uart_scenarios[@]}" "${usb_scenarios[@]}" \
         "${route_scenarios[@]}"; do
    if grep -q "^FAIL $s " "$console.txt"; then
        failed=$((failed + 1))
    elif grep -q "^PASS $s " "$console.txt"; then
        passed=$((passed + 1))
    else
        echo "FAIL $s (no verdict: the guest stopped before this scenario)"
        failed=$((failed + 1))
    fi
done
marker=$(grep -o '^ALSA-VM-EXIT [0-9]*' "$console.txt" | tail -n 1 || true)
[ -n "$marker" ] || { echo "FAIL: no ALSA-VM-EXIT marker (qemu exit $qemu_rc)"; failed=$((failed + 1)); }

grep -E '^(PASS|FAIL|INFO) ' "$console.txt" || true
# The product's log of its successful discovery and upload, for the record.
grep '^TRACE ' "$console.txt" | sed 's/^TRACE /  /' >"$work/product-upload.log" || true
awk -v k="$kver" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v rc="$qemu_rc" \
    'BEGIN { printf "kernel %s, qemu %.1f s (exit %d), whole test %.1f s\n", k, t2 - t1, rc, t2 - t0 }'
if [ "$failed" -ne 0 ] || [ "$marker" != "ALSA-VM-EXIT 0" ]; then
    echo "---- guest console ($console.txt) ----"
    cat "$console.txt"
    echo "alsa-vm: $passed passed, $failed failed"
    exit 1
fi
echo "alsa-vm: $passed passed, $failed failed"
