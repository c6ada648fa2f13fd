# Sourced: Wine set up for the project's Windows programs. A prefix of our own
# (never ~/.wine), 64-bit, quiet, and with Wine's virtual desktop: without it
# every window waits about 10 s for a window manager that Xvfb does not have.
# SPDX-License-Identifier: GPL-3.0-or-later

voxmark_project=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${VOXMARK_WINEPREFIX:-$voxmark_project/.cache/windows/wine}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
voxmark_wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Makes the prefix once; several processes may call this at the same time.
voxmark_wine_prefix() {
    [ -f "$WINEPREFIX/.voxmark-ready" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        [ -f "$WINEPREFIX/.voxmark-ready" ] && exit 0
        rm -rf "$WINEPREFIX"
        wine wineboot --init >/dev/null 2>&1 || exit 1
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 || exit 1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1 || exit 1
        # No sound driver: Wine's ALSA driver would print alsa-lib's errors on
        # stderr (there is no sound card here), and it offers no MIDI ports here.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f >/dev/null 2>&1 || exit 1
        "$voxmark_wineserver" -w
        touch "$WINEPREFIX/.voxmark-ready"
    ) 9>"$WINEPREFIX.lock"
}

# One wineserver kept running while many Wine processes start in parallel
# (their start-up otherwise races to start it). Wine's own services start
# with the first program, and live as long as the server: they are started
# here, away from the output pipes of ctest, which would wait for them.
voxmark_wineserver_start() {
    "$voxmark_wineserver" -f -p >/dev/null 2>&1 &
    voxmark_wineserver_pid=$!
    wine cmd /c exit </dev/null >/dev/null 2>&1
}
# Ends this prefix's Wine processes and the server, then waits for its pid.
voxmark_wineserver_stop() {
    [ -n "${voxmark_wineserver_pid:-}" ] || return 0
    "$voxmark_wineserver" -k 2>/dev/null || true
    kill "$voxmark_wineserver_pid" 2>/dev/null || true
    wait "$voxmark_wineserver_pid" 2>/dev/null || true
    voxmark_wineserver_pid=
}
