#!/usr/bin/env bash
# The Windows programs under Wine, in its virtual desktop on $DISPLAY: the
# demo's window found by title, its upload clicked and "Done" read off a
# screenshot; then the product: no console, its icon (the sizes Windows asks
# for) and version information, a second instance that quits and brings the
# first window to the front, and a message box when it cannot start; last,
# the demo at 192 DPI, sharp.
# usage: gui-check.sh <voxmark-wintool.exe> <demo .exe> <product .exe> <screenshot folder>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"

wintool=$1
demo=$2
product=$3
shots=$4
title="RX370 Voxmark: Brightwell"
demo_title="$title (Demo)"
shown=$demo_title   # the window that locate looks for
. "$(dirname "$0")/../e2e/common.sh"

[ -n "${DISPLAY:-}" ] || fail "needs a display (run ctest under xvfb-run)"
voxmark_wine_prefix || fail "could not make the Wine prefix"
mkdir -p "$shots"

tool() { wine "$wintool" "$@" 2>/dev/null | tr -d '\r'; }
# The window's place on the virtual desktop, which fills the X screen from its
# corner: left top width height. It is shown once before it gets its size, so
# this waits for 500x230 (or the size given); the guard (30 s) only stops a hang.
locate() {
    for _ in $(seq 300); do
        read -r left top width height < <(tool find "$shown" 20000) && [ -n "${height:-}" ] || return 1
        [ "${width}x${height}" = "${1:-500x230}" ] && return 0
        sleep 0.1
    done
}
# Fine detail in a picture: the mean difference from itself blurred by a pixel.
detail() { convert "$1" -colorspace Gray \( +clone -blur 0x1 \) -compose difference -composite -format "%[fx:mean]" info:; }
# The icon sizes Windows asks for and picks from the product's .ico; none enlarged.
icon_sizes() {
    local line
    line=$(tool icon-sizes "$(winepath -w "$product" 2>/dev/null)")
    read -r _ dpi _ small _ small_from _ big _ big_from _ sizes <<<"$line"
    [ -n "${big_from:-}" ] || fail "icon-sizes: \"$line\""
    [ "$small_from" -ge "$small" ] && [ "$big_from" -ge "$big" ] \
        || fail "at $dpi DPI an icon is enlarged: $line"
    pass "at $dpi DPI Windows asks for a ${small}px and a ${big}px icon and takes the ${small_from}px and the ${big_from}px of the .ico ($sizes)"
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
wine "$demo" --log "$(winepath -w "$work/demo.log" 2>/dev/null)" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
pids+=($demo_pid)
locate || fail "the demo's window did not appear"
[ "${width}x${height}" = "500x230" ] || fail "the window is ${width}x${height}, not 500x230"
pass "window \"$shown\" is 500x230, at $left,$top"

# The virtual amplifier plugs in after a second; the picture and the click
# once the panel's log says it is ready to upload.
until_true 600 grep -q "window: ready to upload" "$work/demo.log" 2>/dev/null \
    || fail "the demo never became ready: $(tail -n 5 "$work/demo.log" 2>/dev/null)"
screenshot "$shots/windows-demo-ready.png"
# Part of the wordmark (window pixels 20..260 x 40..110, below the title bar),
# for the check at 192 DPI.
convert "$shots/windows-demo-ready.png" -crop "240x70+$((left + 20))+$((top + 40))" +repage "$work/logo-96.png"
before=$(bar_text "$shots/windows-demo-ready.png")
[ "$before" != "Done" ] || fail "the bar reads \"Done\" before the upload"

click 75 200   # Upload
done_seen=
for _ in $(seq 120); do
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
shown=$title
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

icon_sizes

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

#---------------------------------------------------------------- cannot start
# A log file that cannot be written: the reason on stderr and in a message
# box; the program waits for the box, then exits 1.
box_title="Voxmark Updater by Korvana"
wine "$product" --log 'C:\no-such-folder\x.log' >"$work/nolog.out" 2>"$work/nolog.err" &
nolog=$!
pids+=($nolog)
tool find "$box_title" 30000 >/dev/null || fail "no message box for an unwritable log; stderr: $(cat "$work/nolog.err")"
sleep 0.5
running "$nolog" || fail "the product ended with its message box up"
screenshot "$shots/windows-cannot-start.png"
[ "$(tool count "$title")" = 0 ] || fail "the main window opened beside the message box"
# Closed with Return, as a user would (the task dialog ignores WM_CLOSE).
until_true 50 eval '[ "$(tool foreground)" = "$box_title" ]' || fail "the message box is not in front"
xdotool key Return
until_true 100 eval '! running $nolog' || fail "the product did not end when its message box was closed"
wait "$nolog"; status=$?
[ "$status" -eq 1 ] || fail "after the message box: exit $status, not 1"
# The reason after the name is the system's, in its own language.
tr -d '\r' <"$work/nolog.err" | grep -q -E "^voxmark-updater: cannot write the log file 'C:\\\\no-such-folder\\\\x\.log': .+" \
    || fail "unwritable log, stderr: $(cat "$work/nolog.err")"
pass "an unwritable log: the reason on stderr and in a message box, exit 1 once it is closed"

printed_nothing first.out first.err second.out second.err

#---------------------------------------------------------------- 192 DPI
shown=$demo_title
# The demo in a Wine prefix of its own set to 192 DPI (Wine's LogPixels, as a
# display at 200 %): the window is twice the size, and its wordmark has the
# detail of a picture made for it, not of the 96 DPI one enlarged. Last: its
# virtual desktop covers the other one on the X screen while it runs.
(
    export WINEPREFIX=$WINEPREFIX-192dpi
    voxmark_wine_prefix || fail "could not make the 192 DPI prefix"
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
    "$voxmark_wineserver" -w   # read when Wine starts again
    stop_prefix() { "$voxmark_wineserver" -k 2>/dev/null; }
    trap stop_prefix EXIT
    wine "$wintool" repaint >/dev/null 2>&1 &
    wine "$demo" >"$work/demo192.out" 2>"$work/demo192.err" &
    locate 1000x460 || fail "at 192 DPI the demo's window is ${width:-?}x${height:-?}, not 1000x460"
    sleep 2
    screenshot "$shots/windows-demo-192dpi.png"
    convert "$shots/windows-demo-192dpi.png" -crop "480x140+$((left + 40))+$((top + 80))" +repage "$work/logo-192.png"
    convert "$work/logo-96.png" -resize 200% "$work/logo-96-enlarged.png"
    sharp=$(detail "$work/logo-192.png") soft=$(detail "$work/logo-96-enlarged.png")
    awk -v a="$sharp" -v b="$soft" 'BEGIN { exit !(a > 1.25 * b) }' \
        || fail "at 192 DPI the wordmark's detail is $sharp, the 96 DPI one enlarged $soft"
    pass "at 192 DPI the window is 1000x460 and the wordmark's detail is $sharp against $soft for the 96 DPI one enlarged"
    icon_sizes
    [ ! -s "$work/demo192.err" ] || fail "the demo printed at 192 DPI: $(head -c 300 "$work/demo192.err")"
) || exit 1
echo "PASS"
