#!/usr/bin/env bash
# Builds the Debian package and checks what it installs and declares.
# usage: check-deb.sh <build dir>
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null 2>&1) || fail "cpack failed"
deb=$(ls "$out"/*.deb)

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/voxmark-updater \
         ./usr/share/applications/voxmark-updater.desktop \
         ./usr/share/icons/hicolor/256x256/apps/voxmark-updater.png \
         ./usr/share/doc/voxmark-updater/copyright; do
    grep -qx "$f" <<<"$files" || fail "missing $f"
done
[ "$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/voxmark-updater" {print $1}')" = "-rwxr-xr-x" ] \
    || fail "the program is not executable"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = voxmark-updater ] || fail "Package is $(field Package)"
[ "$(field Version)" = 1.0 ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for lib in libasound2 libfreetype6 libpng16-16 libc6 libstdc++6 libx11-6 libxrandr2; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/voxmark-updater.desktop" \
    || fail "the desktop entry is not valid"
grep -qx "Exec=voxmark-updater" "$out/root/usr/share/applications/voxmark-updater.desktop" || fail "Exec"
[ "$(identify -format '%wx%h' "$out/root/usr/share/icons/hicolor/256x256/apps/voxmark-updater.png")" = 256x256 ] \
    || fail "the icon is not 256x256"

echo "PASS: $(basename "$deb"): $(wc -l <<<"$files") entries; Depends: $depends"
