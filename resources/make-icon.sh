#!/usr/bin/env bash
# Makes the desktop icon (256x256) and the Windows icon (.ico, 16 to 256) from
# the artwork: the guitarist on the blue disc, as in the main window. Run
# after make-artwork.sh. Reruns give byte-identical files.
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1
png_opts=(-strip -define 'png:exclude-chunks=date,time' -define png:bit-depth=8
          -define png:color-type=6)

# The disc: a linear gradient from the brightened to the darkened blue,
# top-left to bottom-right, cut to a circle.
convert -size 256x256 gradient:'#5a66b8'-'#131c58' -distort SRT 45 \
    \( -size 256x256 xc:none -fill white -draw "circle 128,128 128,4" \) \
    -compose copy_opacity -composite "$work/disc.png"

# The figure from the artist picture, around its centre on the disc.
# (artist.png is drawn at twice its size in the window.)
convert "$here/artist.png" -crop 800x800+200+0 +repage -resize 256x256 "$work/figure.png"

convert "$work/disc.png" "$work/figure.png" -compose over -composite \
    "${png_opts[@]}" PNG32:"$here/voxmark-updater.png"
echo "wrote voxmark-updater.png to $here"

# The Windows icon: every size Windows asks for at 100, 125, 150 and 200 %
# (a window's small and big icon, Explorer's views), so that none is enlarged.
convert "$here/voxmark-updater.png" -define icon:auto-resize=256,96,64,48,40,32,24,20,16 \
    "${png_opts[@]}" "$here/voxmark-updater.ico"
echo "wrote voxmark-updater.ico to $here"
