#!/usr/bin/env bash
# Builds the Debian package and checks what it installs and declares, and that
# lintian finds nothing wrong with it.
# usage: check-deb.sh <build dir>
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null 2>&1) || fail "cpack failed"
deb=$(ls "$out"/*.deb)

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/voxmark-updater \
         ./usr/share/applications/voxmark-updater.desktop \
         ./usr/share/icons/hicolor/256x256/apps/voxmark-updater.png \
         ./usr/share/metainfo/example.korvana.VoxmarkUpdater.metainfo.xml \
         ./usr/share/man/man1/voxmark-updater.1.gz \
         ./usr/share/doc/voxmark-updater/copyright \
         ./usr/share/doc/voxmark-updater/changelog.gz; do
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

metainfo=$out/root/usr/share/metainfo/example.korvana.VoxmarkUpdater.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$out/appstream.txt" 2>&1 \
    || fail "the metainfo is not valid: $(cat "$out/appstream.txt")"
grep -q '<launchable type="desktop-id">voxmark-updater.desktop</launchable>' "$metainfo" \
    || fail "the metainfo does not launch the desktop entry"

man=$out/root/usr/share/man/man1/voxmark-updater.1.gz
gzip -t "$man" || fail "the manual page is not gzip"
warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
# Every option and exit status that the program's --help names is in the manual.
help=$(env -u DISPLAY "$out/root/usr/bin/voxmark-updater" --help) || fail "--help failed"
manual=$(zcat "$man" | sed 's/\\-/-/g')
for option in $(grep -o -- '--[a-z-]*[a-z]' <<<"$help" | sort -u); do
    grep -q -- "$option" <<<"$manual" || fail "the manual page lacks $option"
done
for code in $(sed -n '/^Exit status:/,/^$/p' <<<"$help" | awk '/^ +[0-9]+ / { print $1 }'); do
    grep -qx "\.B $code" <<<"$manual" || fail "the manual page lacks exit status $code"
done

# The changelog is the project's, and its latest entry is this version's.
changelog=$out/root/usr/share/doc/voxmark-updater/changelog.gz
zcat "$changelog" | cmp -s - "$source/changelog" || fail "changelog.gz is not the project's changelog"
shown=$(awk '/^What changed in each version/ { found = 1; next }
             found && /^```$/ { if (inside) exit; inside = 1; next }
             inside' "$source/README.md")
[ "$shown" = "$(cat "$source/changelog")" ] || fail "the README does not show the changelog as it is"
latest=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version)
[ "$latest" = "$(field Version)" ] || fail "the changelog's latest entry is $latest, the package $(field Version)"

# lintian: no error, no warning; an informational tag only when the README's
# packaging paragraph (its "Installing" section) names it as a choice.
lintian --display-info --tag-display-limit 0 --fail-on none "$deb" >"$out/lintian.txt" 2>&1 \
    || fail "lintian did not run: $(cat "$out/lintian.txt")"
sed -i '/^running with root privileges is not recommended!$/d' "$out/lintian.txt"
packaging=$(sed -n '/^## Installing$/,/^## /p' "$source/README.md")
while read -r kind _ tag _; do
    case $kind in
        I:) grep -qF "\`$tag\`" <<<"$packaging" \
                || fail "lintian: $tag, not named in the README's Installing section" ;;
        *)  fail "lintian: $(cat "$out/lintian.txt")" ;;
    esac
done <"$out/lintian.txt"

echo "PASS: $(basename "$deb"): $(wc -l <<<"$files") entries; Depends: $depends"
