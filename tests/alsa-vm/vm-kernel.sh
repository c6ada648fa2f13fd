# Debian's kernel and its modules for a qemu guest, unpacked here, nothing
# installed. Sourced by the VM tests' run-vm-test.sh.
# SPDX-License-Identifier: GPL-3.0-or-later

# voxmark_vm_kernel DIR [PATTERN...]: unpacks the current linux-image-amd64
# into DIR/root once (the kernel, the module lists, the sound modules and the
# paths PATTERN...), and sets `vmlinuz` and `kver`. Unpacked again when the
# paths asked for change.
voxmark_vm_kernel() {
    local dir=$1 pkg
    shift
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    local wanted="$*"
    vmlinuz=$(ls "$dir"/root/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
    [ "$(cat "$dir/unpacked" 2>/dev/null)" = "$wanted" ] || vmlinuz=
    if [ -z "$vmlinuz" ]; then
        pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }' || true)
        if [ -z "$pkg" ]; then
            "${sudo[@]}" apt-get update -qq
            pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
        fi
        rm -rf "$dir"
        mkdir -p "$dir/root"
        (cd "$dir" && apt-get download -qq -o APT::Sandbox::User=root "$pkg")
        dpkg-deb --fsys-tarfile "$dir"/*.deb | tar -x -C "$dir/root" --wildcards \
            './boot/vmlinuz-*' './lib/modules/*/modules.*' './lib/modules/*/kernel/sound/*' "$@"
        rm -f "$dir"/*.deb
        vmlinuz=$(ls "$dir"/root/boot/vmlinuz-* | head -n 1)
        printf '%s\n' "$wanted" >"$dir/unpacked"
    fi
    kver=${vmlinuz##*/vmlinuz-}
    [ -f "$dir/root/lib/modules/$kver/modules.dep" ] || depmod -b "$dir/root" "$kver"
}

# voxmark_vm_modules DIR STAGE MODULE...: copies MODULE... with what they
# depend on from the kernel unpacked in DIR into STAGE/lib/modules, and sets
# `insmods` to the init's lines that load them in dependency order, each with
# its parameters from the associative array `module_args`, if set.
voxmark_vm_modules() {
    local dir=$1 stage=$2 m name ko path
    shift 2
    local modules=()
    while read -r _ path _; do
        name=$(basename "$path" .ko)
        [[ " ${modules[*]} " == *" $name "* ]] || modules+=("$name")
    done < <(for m in "$@"; do
                 modprobe -d "$dir/root" -S "$kver" --show-depends "$m"
             done | grep '^insmod ')
    for m in "$@"; do
        [[ " ${modules[*]} " == *" ${m//-/_} "* || " ${modules[*]} " == *" $m "* ]] || {
            echo "module $m is not in the unpacked kernel" >&2; return 1; }
    done
    # modules.dep is made from what was unpacked: a dependency outside it
    # is missing there, but still named in the module itself.
    local needed
    for name in "${modules[@]}"; do
        ko=$(find "$dir/root/lib/modules/$kver" -name "$name.ko" | head -n 1)
        [ -n "$ko" ] || continue
        for needed in $(modinfo -F depends "$ko" | tr ',' ' '); do
            [[ " ${modules[*]} " == *" $needed "* || " ${modules[*]} " == *" ${needed//_/-} "* ]] || {
                echo "module $name needs $needed, which is not unpacked (add its path to voxmark_vm_kernel)" >&2; return 1; }
        done
    done
    mkdir -p "$stage/lib/modules"
    insmods=
    for name in "${modules[@]}"; do
        ko=$(find "$dir/root/lib/modules/$kver" -name "$name.ko" | head -n 1)
        [ -n "$ko" ] || { echo "module $name is not in the unpacked kernel" >&2; return 1; }
        cp "$ko" "$stage/lib/modules/"
        insmods+="insmod /lib/modules/$name.ko${module_args[$name]:+ ${module_args[$name]}} || echo \"INFO insmod $name failed\""$'\n'
    done
}
