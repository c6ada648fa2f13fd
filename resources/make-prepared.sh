#!/usr/bin/env bash
# Remakes resources/prepared/: the embedded pictures resampled for the
# product's panel at 1x and at 2x (Artwork::forDisplay), so that a display at
# either scale decodes only what it draws. Run after make-artwork.sh or a
# change of the panel's layout; the Artwork tests fail until the copies match.
# usage: make-prepared.sh [build folder]   (default: build)
# SPDX-License-Identifier: GPL-3.0-or-later
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
cmake --build "$build" --target voxmark-prepare-pictures -- --no-print-directory >/dev/null
rm -f resources/prepared/*.argbz
xvfb-run -a "$build/tools/voxmark-prepare-pictures" resources/prepared
# Built again with the new copies embedded.
cmake -S . -B "$build" >/dev/null
