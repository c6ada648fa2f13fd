# Shared by the end-to-end scripts: a scratch folder in $work, the processes
# in $pids stopped on exit, and the verdicts.
# SPDX-License-Identifier: GPL-3.0-or-later

work=$(mktemp -d)
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
pass() { echo "ok: $*"; }
