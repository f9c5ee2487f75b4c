#!/usr/bin/env bash
# The Windows installer under Wine, as a fleet roll-out runs it: a silent
# install into Program Files (files, the uninstall key, the shortcut, the
# installed exe runs), its texts in the system's language (Russian, English),
# and its uninstall, which leaves nothing; then a second
# install over a DBTOOL.INI the user edited, and the silent uninstaller: the
# installed files, the key, the shortcut and the scheduled backup go; the
# edited INI, an Arhiv and a database beside it stay.
#   wine-installer.sh SETUP.EXE VERSION DBTOOL.EXE WINE_STATE_DIR
# (DBTOOL.EXE: the build's, to ask the Task Scheduler after the uninstall)
set -euo pipefail
setup="$1" version="$2" build_exe="$3" state="$4"
[ -f "$setup" ] || { echo "no $setup: scripts/package makes it (scripts/build.d/70-package.sh)"; exit 1; }
session="$(cd "$(dirname "${BASH_SOURCE[0]}")/../windows" && pwd)/wine-session.sh"
prefix="${DBTOOL_WINEPREFIX:?}"
# The installer is 32-bit: the 32-bit Program Files and registry view.
dir="$prefix/drive_c/Program Files (x86)/dbtool"
windir='C:\Program Files (x86)\dbtool'
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/dbtool.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\dbtool'
keep="$(mktemp -d)"
trap 'rm -rf "$keep"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
wine_run() { "$session" run "$state" 300 "$@"; }
windows() { printf 'Z:%s' "${1//\//\\}"; }
key_values() { wine_run reg query "$key" /reg:32 2>/dev/null; }

# What an interrupted run may have left.
wine_run reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true
wine_run schtasks /delete /tn "dbtool backup" /f >/dev/null 2>&1 || true
rm -rf "$dir" "$menu"

start=$(date +%s%N)
wine_run "$setup" /S || fail "setup /S exited with $?"
echo "silent install: $((($(date +%s%N) - start) / 1000000)) ms"
for f in dbtool.exe DBTOOL.INI README.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "no $windir\\$f"
done
[ -f "$menu" ] || fail "no Start-menu shortcut"
values="$(key_values)" || fail "no uninstall key $key"
echo "$values"
size_kib=$(( ($(cat "$dir"/{dbtool.exe,DBTOOL.INI,README.txt,uninstall.exe} | wc -c) + 1023) / 1024 ))
for value in "DisplayName    REG_SZ    dbtool" "DisplayVersion    REG_SZ    $version" \
    "Publisher    REG_SZ    dbtool developers" "UninstallString    REG_SZ    \"$windir\\uninstall.exe\"" \
    "QuietUninstallString    REG_SZ    \"$windir\\uninstall.exe\" /S" "InstallLocation    REG_SZ    $windir"; do
    grep -qF "    $value" <<<"$values" || fail "no \"$value\" in the key"
done
estimated=$(sed -n 's/.*EstimatedSize    REG_DWORD    //p' <<<"$values")
# GetSize rounds each file down to whole KiB.
[ -n "$estimated" ] && [ $((estimated)) -le "$size_kib" ] && [ $((estimated)) -ge $((size_kib - 4)) ] ||
    fail "EstimatedSize $estimated, the files hold $size_kib KiB"
line="$(wine_run "$dir/dbtool.exe" --version)" || fail "the installed exe's --version exited with $?"
echo "installed: $line"
[[ "$line" == "dbtool $version "*" Windows i686" ]] || fail "the installed exe says \"$line\""

# The texts follow the system's language: the uninstaller's first page under a
# Russian and an English locale, closed with Escape (nothing done).
display="$(cat "$state/display")"
caption() {  # LANG -> the title of the uninstaller's window
    local pattern="dbtool $version Uninstall|Удаление dbtool $version" id="" attempt out="$keep/wine.out"
    # Under load Wine now and then fails to start a program at all (as
    # wine-session.sh knows): started again when no window came.
    for attempt in 1 2 3; do
        env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG="$1" DISPLAY="$display" WINEPREFIX="$prefix" WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" timeout 60 wine "$dir/uninstall.exe" </dev/null >"$out" 2>&1 || true
        id="$(DISPLAY="$display" timeout 40 xdotool search --sync --name "$pattern" 2>/dev/null | head -1)" || true
        [ -z "$id" ] || break
        echo "no uninstaller window (attempt $attempt): $(tr -d '\r' <"$out")" >&2
    done
    [ -n "$id" ] || { echo "(no uninstaller window)"; return; }
    DISPLAY="$display" xdotool getwindowname "$id" 2>/dev/null || true
    # Every such window closed (a slow first start may show one late) before the next step.
    for _ in $(seq 150); do
        ids="$(DISPLAY="$display" xdotool search --name "$pattern" 2>/dev/null)" || break
        for id in $ids; do DISPLAY="$display" xdotool key --window "$id" Escape 2>/dev/null || true; done
        sleep 0.2
    done
}
title="$(caption ru_RU.UTF-8)"
echo "uninstaller, Russian locale: $title"
[[ "$title" == "Удаление dbtool $version"* ]] || fail "not the Russian title: $title"
title="$(caption C.UTF-8)"
echo "uninstaller, English locale: $title"
[[ "$title" == "dbtool $version Uninstall"* ]] || fail "not the English title: $title"
[ -f "$dir/dbtool.exe" ] || fail "closing the uninstaller's first page removed the exe"

# Uninstalled at once: the example DBTOOL.INI is the installer's, so the folder goes too.
uninstall() {
    wine_run "$dir/uninstall.exe" /S || fail "uninstall /S exited with $?"
    # It runs on from a copy of itself in TEMP, so the first process ends at
    # once; the key goes last.
    for _ in $(seq 300); do
        key_values >/dev/null || break
        sleep 0.2
    done
    ! key_values >/dev/null || fail "the uninstall key is still there"
}
uninstall
[ ! -e "$dir" ] || fail "left after an uninstall of what was just installed: $(ls "$dir")"
[ ! -e "$menu" ] || fail "the Start-menu shortcut is still there"
wine_run "$setup" /S || fail "setup /S exited with $?"

# The user's settings, backups and a database beside the exe.
printf '[frmMain]\r\nDE=C:\\shop\r\n' >>"$dir/DBTOOL.INI"
mkdir -p "$dir/Arhiv"
echo backup >"$dir/Arhiv/main_2026-12-01.gbk"
echo database >"$dir/main.gdb"
cp -a "$dir/DBTOOL.INI" "$dir/Arhiv" "$dir/main.gdb" "$keep/"

wine_run "$setup" /S || fail "the second setup /S exited with $?"
cmp -s "$dir/DBTOOL.INI" "$keep/DBTOOL.INI" || fail "the second install changed the edited DBTOOL.INI"
[ -f "$dir/dbtool.exe" ] || fail "no dbtool.exe after the second install"

# A daily backup registered as dbtool registers it (author dbtool).
cat >"$keep/task.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><Author>dbtool</Author></RegistrationInfo>
  <Triggers><CalendarTrigger><StartBoundary>2030-01-01T03:00:00</StartBoundary>
    <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>
  <Actions><Exec><Command>$windir\\dbtool.exe</Command><Arguments>backup</Arguments></Exec></Actions>
</Task>
XML
wine_run schtasks /create /tn "dbtool backup" /xml "$(windows "$keep/task.xml")" /f >/dev/null || fail "schtasks /create failed"
# (show may exit 4: Wine cannot read every part of a task back)
shown="$(wine_run "$build_exe" schedule show || true)"
grep -qF 'Task: \dbtool backup' <<<"$shown" || fail "the task was not registered: $shown"

uninstall
for f in dbtool.exe README.txt uninstall.exe; do
    [ ! -e "$dir/$f" ] || fail "$windir\\$f is still there"
done
[ ! -e "$menu" ] || fail "the Start-menu shortcut is still there"
cmp -s "$dir/DBTOOL.INI" "$keep/DBTOOL.INI" || fail "the edited DBTOOL.INI did not stay as it was"
diff -r "$dir/Arhiv" "$keep/Arhiv" >/dev/null || fail "Arhiv did not stay as it was"
cmp -s "$dir/main.gdb" "$keep/main.gdb" || fail "main.gdb did not stay as it was"
shown="$(wine_run "$build_exe" schedule show || true)"
grep -q "No backup is scheduled" <<<"$shown" || fail "the scheduled backup is still there: $shown"

rm -rf "$dir"
[ "$failures" -eq 0 ] || exit 1
echo "all good"
