#!/usr/bin/env bash
# The command line as a Windows console user meets it, under Wine: the console
# program beside the GUI one (each with its subsystem), typed by name in
# cmd.exe with its folder on PATH, its output and exit code read back through
# cmd's own !ERRORLEVEL!; Ctrl-C during an upload; without options, the
# window opened through the GUI program, with no wait; with --log -, the
# window's log in the console, which waits for the window.
# usage: console-check.sh <voxmark-wintool.exe> <GUI .exe> <console .exe>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"

wintool=$1
product=$2
console=$3
title="RX370 Voxmark: Brightwell"
. "$(dirname "$0")/../e2e/common.sh"

[ -n "${DISPLAY:-}" ] || fail "needs a display (run ctest under xvfb-run)"
voxmark_wine_prefix || fail "could not make the Wine prefix"
[ "$(dirname "$product")" = "$(dirname "$console")" ] || fail "the console program is not beside the GUI one"

tool() { wine "$wintool" "$@" 2>/dev/null | tr -d '\r'; }
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*//p'; }

#---------------------------------------------------------------- subsystems
case "$(subsystem "$product")" in *"Windows GUI"*) ;; *) fail "$(basename "$product"): subsystem \"$(subsystem "$product")\"" ;; esac
case "$(subsystem "$console")" in *"Windows CUI"*) ;; *) fail "$(basename "$console"): subsystem \"$(subsystem "$console")\"" ;; esac
pass "$(basename "$product"): $(subsystem "$product"); $(basename "$console"): $(subsystem "$console")"

version=$(tool version "$(winepath -w "$console" 2>/dev/null)")
grep -q -x -F "ProductName=Voxmark Updater" <<<"$version" || fail "the console program's version information: $version"
read -r _ icons _ own < <(tool icon "$(winepath -w "$console" 2>/dev/null)")
[ "${own:-0}" = 1 ] || fail "the console program has no icon of its own"
pass "the console program has the product's icon and version information"

#---------------------------------------------------------------- in cmd.exe
# Typed as a user types it: by name, found on PATH (WINEPATH adds the folder),
# from a folder of one's own. /v:on makes cmd read ERRORLEVEL after the
# program has run, not when it parses the line (what %ERRORLEVEL% would do).
folder=$(winepath -w "$(dirname "$console")" 2>/dev/null)
in_cmd() {   # tag, the line typed after "voxmark-updater"
    (cd "$work" && WINEPATH=$folder wine cmd /v:on /c "voxmark-updater $2 & echo exit !ERRORLEVEL!" \
        </dev/null >"$work/$1.out" 2>"$work/$1.err")
    tr -d '\r' <"$work/$1.out" >"$work/$1.txt"
    status=$(sed -n 's/^exit //p' "$work/$1.txt" | tail -n 1)
    sed -i '$d' "$work/$1.txt"
}

# tag ; arguments ; exit code ; a line of stdout (grep -x) ; a line of stderr (grep -x; "-": empty)
cases=(
    "help;--help;0;Usage: voxmark-updater [--upload [--timeout SECONDS] | --ab [--timeout SECONDS] | --list-ports] [--port TEXT] [--log FILE];-"
    "version;--version;0;Voxmark Updater 1.0;-"
    "bad;--upload --frobnicate;2;;voxmark-updater: unknown option '--frobnicate'"
    "list;--list-ports;0;MIDI outputs, probed in this order:;-"
    "bad-timeout;--upload --timeout -1;2;;voxmark-updater: --timeout takes a number of seconds above 0 and up to 86400, not '-1'"
    "none;--upload --timeout 2 --log support.log;3;No MIDI ports at all: connect the amplifier by USB.;voxmark-updater: No amplifier answered within 2 s, and there are no MIDI ports: connect it by USB."
)
for c in "${cases[@]}"; do
    IFS=';' read -r tag args code out err <<<"$c"
    in_cmd "$tag" "$args"
    [ "$status" = "$code" ] || fail "voxmark-updater $args: cmd read exit \"$status\", not $code; stdout: $(head -c 300 "$work/$tag.txt"); stderr: $(head -c 300 "$work/$tag.err")"
    [ -z "$out" ] || grep -q -x -F -- "$out" "$work/$tag.txt" || fail "voxmark-updater $args: no line \"$out\" on stdout: $(head -c 300 "$work/$tag.txt")"
    if [ "$err" = - ]; then
        [ ! -s "$work/$tag.err" ] || fail "voxmark-updater $args: stderr: $(head -c 300 "$work/$tag.err")"
    else
        tr -d '\r' <"$work/$tag.err" | grep -q -x -F -- "$err" || fail "voxmark-updater $args: no line \"$err\" on stderr: $(head -c 300 "$work/$tag.err")"
    fi
    pass "cmd> voxmark-updater $args: exit $status, $(grep -c . "$work/$tag.txt") lines on stdout"
done
grep -q "final state: no amplifier found within 2 s (exit 3)" "$work/support.log" \
    || fail "--log support.log, relative to cmd's folder: $(ls "$work")"
pass "--log FILE is written in the folder cmd was in"
! grep -q "(1)" "$work/help.txt" || fail "--help refers to a manual page, which Windows does not have"
echo "---- what cmd showed for --help:"
cat "$work/help.txt"

#---------------------------------------------------------------- Ctrl-C
# Wine turns SIGINT into the console's Ctrl-C event (CTRL_C_EVENT), which the
# C runtime hands to the program's SIGINT handler, as a console does on Windows.
set -m   # a job of its own, so that SIGINT is not ignored
wine "$console" --upload --timeout 60 --log "$(winepath -w "$work/interrupted.log" 2>/dev/null)" </dev/null >"$work/ctrlc.out" 2>"$work/ctrlc.err" &
interrupted=$!
set +m
pids+=($interrupted)
until_true 300 grep -Eq "Looking for the amplifier|No MIDI ports" "$work/ctrlc.out" 2>/dev/null || fail "--upload did not start: $(cat "$work/ctrlc.out" "$work/ctrlc.err")"
sleep 1
kill -INT "$interrupted"
until_true 200 eval '! running $interrupted' || fail "--upload went on after Ctrl-C"
wait "$interrupted"; status=$?
[ "$status" -eq 130 ] || fail "after Ctrl-C: exit $status, not 130; stderr: $(cat "$work/ctrlc.err")"
tr -d '\r' <"$work/ctrlc.err" | grep -q -x "voxmark-updater: Interrupted." || fail "after Ctrl-C, stderr: $(cat "$work/ctrlc.err")"
grep -q "final state: interrupted by signal 2 (exit 130)" "$work/interrupted.log" \
    || fail "the log's final state after Ctrl-C: $(tail -n 1 "$work/interrupted.log")"
pass "Ctrl-C during --upload: \"voxmark-updater: Interrupted.\", exit $status"

#---------------------------------------------------------------- the window
# Without options the console program starts the GUI one and returns at once;
# the window's own arguments (--log) go with it.
started=$(date +%s%3N)
in_cmd window "--log window.log"
took=$(( $(date +%s%3N) - started ))
[ "$status" = 0 ] || fail "voxmark-updater without options: cmd read exit \"$status\"; $(cat "$work/window.txt" "$work/window.err")"
tool find "$title" 30000 >/dev/null || fail "voxmark-updater without options: no window"
[ "$(tool count "$title")" = 1 ] || fail "$(tool count "$title") windows"
[ ! -s "$work/window.txt" ] && [ ! -s "$work/window.err" ] || fail "printed: $(cat "$work/window.txt" "$work/window.err")"
pass "cmd> voxmark-updater: the window opened, exit 0 after $took ms (cmd did not wait for the window)"

until_true 100 grep -q "Voxmark Updater 1.0, window" "$work/window.log" 2>/dev/null \
    || fail "the window did not write window.log in cmd's folder: $(ls "$work")"
pass "the window writes its --log file in cmd's folder"

in_cmd second "--upload --timeout 5"
[ "$status" = 6 ] || fail "--upload while the window is open: exit \"$status\", not 6"
tr -d '\r' <"$work/second.err" | grep -q "already running" || fail "--upload while the window is open: stderr: $(cat "$work/second.err")"
pass "cmd> voxmark-updater --upload while the window is open: exit 6, \"$(tr -d '\r' <"$work/second.err" | head -n 1)\""

tool close "$title"
until_true 200 eval '[ "$(tool count "$title")" = 0 ]' || fail "the window did not close"

#---------------------------------------------------------------- the window's --log -
# A GUI program has no console to write to: the console program copies the
# window's log into its own console and waits for the window to end.
(cd "$work" && WINEPATH=$folder wine cmd /v:on /c "voxmark-updater --log - & echo exit !ERRORLEVEL!" \
    </dev/null >"$work/dash.out" 2>"$work/dash.err") &
dash=$!
pids+=($dash)
tool find "$title" 30000 >/dev/null || fail "voxmark-updater --log -: no window; $(cat "$work/dash.out" "$work/dash.err")"
until_true 100 grep -q "Voxmark Updater 1.0, window" "$work/dash.out" \
    || fail "voxmark-updater --log -: the window's log did not reach the console: $(cat "$work/dash.out")"
sleep 1
running "$dash" || fail "voxmark-updater --log - returned while the window was open: $(cat "$work/dash.out")"
! grep -q "^exit" "$work/dash.out" || fail "cmd went on while the window was open: $(cat "$work/dash.out")"
tool close "$title"
until_true 200 eval '! running $dash' || fail "voxmark-updater --log - went on after the window closed"
tr -d '\r' <"$work/dash.out" >"$work/dash.txt"
[ "$(tail -n 1 "$work/dash.txt")" = "exit 0" ] || fail "after the window, cmd read: $(tail -n 1 "$work/dash.txt")"
tail -n 2 "$work/dash.txt" | head -n 1 | grep -q "final state: waiting for the amplifier" \
    || fail "the window's last log line is not in the console before cmd went on: $(cat "$work/dash.txt")"
[ ! -s "$work/dash.err" ] || fail "voxmark-updater --log - printed on stderr: $(cat "$work/dash.err")"
pass "cmd> voxmark-updater --log -: the window's log in the console, $(grep -c . "$work/dash.txt") lines; cmd waited for the window and read exit 0"
echo "PASS"
