# Shared by scripts/run and scripts/test: installs what is missing on Debian 12.
# SPDX-License-Identifier: GPL-3.0-or-later

VOXMARK_PACKAGES=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libgtest-dev librapidcheck-dev
    xvfb xauth xdotool imagemagick x11-utils openbox util-linux
    dpkg-dev desktop-file-utils file appstream groff-base lintian
)

# The test of the MIDI path on a real ALSA sequencer, in a VM.
VOXMARK_VM_PACKAGES=(qemu-system-x86 busybox-static kmod cpio libasound2-data alsa-utils)

voxmark_install_deps() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# voxmark_build <build dir> [cmake configure options...] [-- targets...]
voxmark_build() {
    local dir=$1; shift
    local configure=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$PWD"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory >/dev/null
    else
        cmake --build "$dir" -j"$(nproc)" -- --no-print-directory >/dev/null
    fi
}
