#!/usr/bin/env bash
# The Windows installer under Wine: a silent install into Program Files with a
# Start menu entry and an Apps & features entry, the installed program started,
# a second install refused while it runs, and a silent uninstall that leaves
# the prefix's files and that entry as they were before.
# usage: installer-check.sh <setup .exe> <voxmark-wintool.exe>
# SPDX-License-Identifier: GPL-3.0-or-later
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"

setup=$1
wintool=$2
title="RX370 Voxmark: Brightwell"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VoxmarkUpdater'
drive_c=$WINEPREFIX/drive_c
folder=$drive_c/"Program Files/Korvana/Voxmark Updater"
program=$folder/"Voxmark Updater.exe"
shortcut=$drive_c/"ProgramData/Microsoft/Windows/Start Menu/Programs/Voxmark Updater.lnk"
. "$(dirname "$0")/../e2e/common.sh"

[ -n "${DISPLAY:-}" ] || fail "needs a display (run ctest under xvfb-run)"
voxmark_wine_prefix || fail "could not make the Wine prefix"
[ -e "$folder" ] && fail "already installed in $folder (a previous run's leftovers)"

tool() { wine "$wintool" "$@" 2>/dev/null | tr -d '\r'; }
# Every file and folder of the prefix's C: drive, but the temporary ones.
files() { (cd "$drive_c" && find . -path ./windows/temp -prune -o -path "./users/*/AppData/Local/Temp" -prune -o -path "./users/*/Temp" -prune -o -print | sort); }
entry() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }

files >"$work/before.txt"
wine reg query "$key" >/dev/null 2>&1 && fail "the Apps & features entry exists before the install"

echo "setup: $(basename "$setup"), $(stat -c %s "$setup") bytes"
wine "$setup" /S >/dev/null 2>&1; status=$?
[ "$status" -eq 0 ] || fail "the silent install exited with $status"
[ -f "$program" ] || fail "no program at $program"
[ -f "$folder/Uninstall.exe" ] || fail "no uninstaller in $folder"
[ -f "$folder/LICENSE.txt" ] || fail "no licence in $folder"
[ -f "$folder/voxmark-updater.exe" ] || fail "no console program in $folder"
[ -f "$shortcut" ] || fail "no Start menu entry at $shortcut"
pass "silent install: the program, its console program, uninstaller and licence in Program Files, a Start menu entry"

# Typed in cmd in the installed folder: the console program, and its exit code.
typed=$(cd "$folder" && wine cmd /v:on /c "voxmark-updater --version & echo exit !ERRORLEVEL!" 2>&1 </dev/null | tr -d '\r')
[ "$(head -n 1 <<<"$typed")" = "Voxmark Updater 1.0" ] && [ "$(tail -n 1 <<<"$typed")" = "exit 0" ] \
    || fail "voxmark-updater --version in the installed folder: $typed"
pass "cmd> voxmark-updater --version in the installed folder: \"$(head -n 1 <<<"$typed")\", exit 0"

for expected in "DisplayName=Voxmark Updater" "DisplayVersion=1.0" "Publisher=Korvana" \
                'UninstallString="C:\Program Files\Korvana\Voxmark Updater\Uninstall.exe"' \
                'QuietUninstallString="C:\Program Files\Korvana\Voxmark Updater\Uninstall.exe" /S'; do
    value=$(entry "${expected%%=*}")
    [ "$value" = "${expected#*=}" ] || fail "Apps & features: ${expected%%=*} is \"$value\", not \"${expected#*=}\""
done
pass "the Apps & features entry names the program, its version, its maker and the uninstaller"

version=$(tool version 'C:\Program Files\Korvana\Voxmark Updater\Voxmark Updater.exe')
grep -q -x -F "ProductName=Voxmark Updater" <<<"$version" || fail "the installed program's version information: $version"

wine "$program" >"$work/program.out" 2>&1 &
installed=$!
pids+=($installed)
tool find "$title" 20000 >/dev/null || fail "the installed program's window did not appear"
pass "the installed program starts and shows its window"

wine "$setup" /S >/dev/null 2>&1; status=$?
[ "$status" -ne 0 ] || fail "a second install went on while the program was running"
[ -f "$program" ] && running "$installed" || fail "the refused install changed the running program"
pass "an install while the program runs is refused (exit $status)"

kill "$installed"; wait "$installed" 2>/dev/null
until_true 100 eval '[ "$(tool count "$title")" = 0 ]' || fail "the program's window stayed"

# The uninstaller copies itself to a temporary folder and returns at once.
wine "$folder/Uninstall.exe" /S >/dev/null 2>&1; status=$?
[ "$status" -eq 0 ] || fail "the silent uninstall exited with $status"
until_true 300 eval '[ ! -e "$drive_c/Program Files/Korvana" ]' || fail "the uninstall left: $(cd "$drive_c" && find "Program Files/Korvana")"
until_true 100 eval '! wine reg query "$key" >/dev/null 2>&1' || fail "the Apps & features entry stayed"
files >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" >"$work/diff.txt" || fail "the uninstall left changes on C: $(grep '^[-+]\.' "$work/diff.txt" | head -20)"
pass "silent uninstall: no file, folder, shortcut or Apps & features entry left"
echo "PASS"
