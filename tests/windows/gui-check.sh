#!/usr/bin/env bash
# The Windows programs under Wine, in its virtual desktop on $DISPLAY: the
# demo's window found by title, its upload clicked and "Done" read off a
# screenshot; then the product: no console, its icon and version information,
# and a second instance that quits and brings the first window to the front.
# usage: gui-check.sh <voxmark-wintool.exe> <demo .exe> <product .exe> <screenshot folder>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"

wintool=$1
demo=$2
product=$3
shots=$4
title="RX370 Voxmark: Brightwell"
. "$(dirname "$0")/../e2e/common.sh"

[ -n "${DISPLAY:-}" ] || fail "needs a display (run ctest under xvfb-run)"
voxmark_wine_prefix || fail "could not make the Wine prefix"
mkdir -p "$shots"

tool() { wine "$wintool" "$@" 2>/dev/null | tr -d '\r'; }
# The window's place on the virtual desktop, which fills the X screen from its
# corner: left top width height. It is shown once before it gets its size, so
# this waits a little for 500x230.
locate() {
    for _ in $(seq 20); do
        read -r left top width height < <(tool find "$title" 20000) && [ -n "${height:-}" ] || return 1
        [ "${width}x${height}" = "500x230" ] && return 0
        sleep 0.1
    done
}
screenshot() { import -window root "$1" 2>/dev/null; }
# What the progress bar (260x20 at 10,140 in the window) reads, by OCR.
bar_text() {
    convert "$1" -crop "260x20+$((left + 10))+$((top + 140))" +repage \
        -colorspace Gray -resize 400% -threshold 60% "$work/bar.png" 2>/dev/null
    tesseract "$work/bar.png" - --psm 7 2>/dev/null | tr -cd '[:alnum:]%'
}
click() { xdotool mousemove "$((left + $1))" "$((top + $2))" click 1; }

# Wine 8 only: without this, JUCE's windows keep their first frame.
wine "$wintool" repaint >/dev/null 2>&1 &
pids+=($!)

#---------------------------------------------------------------- the demo
wine "$demo" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
pids+=($demo_pid)
locate || fail "the demo's window did not appear"
[ "${width}x${height}" = "500x230" ] || fail "the window is ${width}x${height}, not 500x230"
pass "window \"$title\" is 500x230, at $left,$top"

sleep 3   # the virtual amplifier plugs in after a second, then settling
screenshot "$shots/windows-demo-ready.png"
before=$(bar_text "$shots/windows-demo-ready.png")
[ "$before" != "Done" ] || fail "the bar reads \"Done\" before the upload"

click 75 200   # Upload
done_seen=
for _ in $(seq 40); do
    sleep 0.5
    screenshot "$work/demo.png"
    if [ "$(bar_text "$work/demo.png")" = "Done" ]; then done_seen=1; break; fi
done
cp "$work/demo.png" "$shots/windows-demo-done.png"
[ -n "$done_seen" ] || fail "the bar never read \"Done\" (last read: \"$(bar_text "$work/demo.png")\")"
pass "the bar read \"$before\" before the upload and \"Done\" after it"

click 485 13   # the close button
until_true 100 eval '! running $demo_pid' || fail "the demo did not exit after its close button"
wait "$demo_pid"; status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
pass "the close button quits the demo"

#---------------------------------------------------------------- the product
subsystem=$(x86_64-w64-mingw32-objdump -p "$product" | sed -n 's/^Subsystem[[:space:]]*//p')
case "$subsystem" in *"Windows GUI"*) ;; *) fail "the product's subsystem is \"$subsystem\"" ;; esac
# Only Windows' own DLLs (those in system32): no MinGW runtime, no image libraries.
foreign=
for dll in $(x86_64-w64-mingw32-objdump -p "$product" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -e "$WINEPREFIX/drive_c/windows/system32/${dll,,}" ] || foreign+=" $dll"
done
[ -z "$foreign" ] || fail "the product imports DLLs that Windows does not have:$foreign"
pass "a Windows GUI program (no console) that imports only Windows' own DLLs"

# The icon: JUCE gives the window class the .exe's first icon. (Wine does not
# let another process read a window's class icon, so the .exe is checked.)
read -r _ icons _ own < <(tool icon "$(winepath -w "$product" 2>/dev/null)")
[ "${icons:-0}" -ge 1 ] && [ "${own:-0}" = 1 ] || fail "the .exe has no icon of its own (icons ${icons:-?}, own ${own:-?})"
pass "the .exe has $icons icon(s), not Windows' default"

version=$(tool version "$(winepath -w "$product" 2>/dev/null)")
for expected in "ProductName=Voxmark Updater" "CompanyName=Korvana" "FileVersion=1.0" "ProductVersion=1.0"; do
    grep -q -x -F "$expected" <<<"$version" || fail "version information lacks $expected: $(tr '\n' ';' <<<"$version")"
done
pass "version information: $(tr '\n' ' ' <<<"$version")"

wine "$product" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=($first)
locate || fail "the product's window did not appear"
[ "${width}x${height}" = "500x230" ] || fail "the product's window is ${width}x${height}"
pass "the product's window is 500x230"
sleep 1
screenshot "$shots/windows-product.png"

# Another program in front, then a second start of the product.
wine notepad >/dev/null 2>&1 &
notepad=$!
pids+=($notepad)
until_true 100 eval '[ "$(tool foreground)" != "$title" ]' || fail "notepad did not come to the front"
wine "$product" >"$work/second.out" 2>"$work/second.err" &
second=$!
pids+=($second)
until_true 200 eval '! running $second' || fail "a second instance kept running"
running "$first" || fail "the first instance ended when the second started"
[ "$(tool count "$title")" = 1 ] || fail "a second window opened"
until_true 50 eval '[ "$(tool foreground)" = "$title" ]' || fail "the first window did not come to the front"
pass "a second instance quits and brings the first window to the front"
kill "$notepad" 2>/dev/null

locate || fail "the product's window went away"
click 485 13
until_true 100 eval '! running $first' || fail "the product did not exit after its close button"
pass "the close button quits the product"

printed_nothing first.out first.err second.out second.err
echo "PASS"
