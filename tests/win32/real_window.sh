#!/usr/bin/env bash
# The real Windows program on the simulated device, under Wine on Xvfb,
# driven as a person would with mouse clicks and key presses (xdotool), and
# checked from what a person sees and gets: the copied message log, the data
# logs on disk and the program's exit status. Then the safety of the search:
# a DLL planted in the working directory or on PATH is never loaded, and a
# DLL of the other bitness beside the program is named as such in the log.
# Last, the simulated library's default data folder.
#
#   real_window.sh PANEL.exe PLANTED.dll OTHER-BITNESS.dll
#
# Runs in the Wine prefix of WINEPREFIX on the X display of DISPLAY (a fresh
# Xvfb when DISPLAY is unset). KORVEX_WIN_SCREENSHOT names a file to save
# the window to after the connect and two scans.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../ui/xsession.sh"

[ $# -eq 3 ] || { echo "usage: $0 PANEL.exe PLANTED.dll OTHER-BITNESS.dll" >&2; exit 2; }
program=$1 planted=$2 other=$3
for file in "$program" "$planted" "$other"; do
    [ -f "$file" ] || xs_fail "no file at $file"
done
program_dir=$(cd "$(dirname "$program")" && pwd -P)

xs_begin
[ -n "${DISPLAY:-}" ] || xs_start_display
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Wine sees the Unix root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Machine field of a PE file's header: 014c (i386) or 8664 (x86-64).
pe_machine() {
    local at
    at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}

# The program under Wine; sets XS_PANEL_PID and XS_WINDOW. A 64-bit program
# runs on Wine's 64-bit loader itself, so that the process is the program's
# (wine would hand it on to another process).
start_panel() { # EXE [WORKING-DIRECTORY]
    local exe=$1 cwd=${2:-$XS_TMP} loader=wine
    [ "$(pe_machine "$exe")" != 8664 ] || [ ! -x /usr/lib/wine/wine64 ] || loader=/usr/lib/wine/wine64
    (cd "$cwd" && exec "$loader" "$exe") >"$XS_TMP/panel.log" 2>&1 &
    XS_PANEL_PID=$!
    XS_WINDOW="$(timeout 60 xdotool search --sync --onlyvisible --name '^ Main$' | head -n 1)" || true
    [ -n "$XS_WINDOW" ] || {
        cat "$XS_TMP/panel.log" >&2
        xs_fail "the window \" Main\" did not appear within 60 s"
    }
    local size
    size="$(xdotool getwindowgeometry "$XS_WINDOW" | awk '/Geometry:/ {print $2}')"
    [ "$size" = 319x250 ] || xs_fail "the window's client area is $size, not 319x250"
}

# The message log as a person copies it: into the log, select everything
# with the keyboard, copy, read the clipboard.
log_text() {
    xs_click 150 40
    xs_keys ctrl+Home ctrl+shift+End ctrl+c
    sleep 0.2
    timeout 5 xclip -o -selection clipboard | tr -d '\r'
}
log_has() { [ "$(log_text | grep -cxF -- "$1")" -ge "${2:-1}" ]; }
log_contains() { log_text | grep -qF -- "$1"; }

exit_with_alt_x() {
    xs_keys alt+x
    xs_wait_exit 20
    [ "$XS_STATUS" -eq 0 ] || xs_fail "the panel exited with status $XS_STATUS"
}

# The DLL of that name the program has mapped, from its memory map.
loaded_dll() { awk '$6 ~ /\/QZ_USB2k\.dll$/ {print $6; exit}' "/proc/$XS_PANEL_PID/maps"; }

data_logs() { find "$XS_TMP/data" -name '*.csv' | sort; }
data_log_count() { data_logs | wc -l; }
size_of() { stat -c %s "$1"; }

rate=20000
export QZSIM_CONNECT_MS=300 QZSIM_RATE_HZ=$rate QZSIM_ATTACHED=1
export QZSIM_DATA_DIR
QZSIM_DATA_DIR=$(windows_path "$XS_TMP/data")

xs_step "Connect on the simulated library beside the program"
start_panel "$program"
xs_click 92 105
xs_until 20 log_has "Connected to: 1" || xs_fail "not connected; the log reads: $(log_text)"
[ "$(loaded_dll)" = "$program_dir/QZ_USB2k.dll" ] \
    || xs_fail "the device library was loaded from $(loaded_dll), not beside the program"

xs_step "StartScan at MaxFilesize 8: the scan ends by itself"
xs_click 135 189
xs_keys End shift+Home
xs_type 8
xs_click 54 149
xs_until 20 log_has "Scan Ended" || xs_fail "the scan did not end by itself; the log reads: $(log_text)"
[ "$(data_log_count)" -eq 1 ] || xs_fail "$(data_log_count) data logs after the first scan"
first=$(data_logs)
expected_log=$'Connected to: 1\nScan Started\nConfigured for automatic scan-end\nScan Ended'
[ "$(log_text)" = "$expected_log" ] || xs_fail "the log after the first scan reads: $(log_text)"
size=$(size_of "$first")
[ "$size" -le 8192 ] && [ "$size" -gt $((8192 - 128)) ] \
    || xs_fail "the first data log is $size bytes for a maximum of 8 KiB"
xs_check_data_log "$first" $rate

xs_step "StartScan without auto-stop, then EndScan"
xs_click 12 190
xs_click 54 149
second_growing() {
    [ "$(data_log_count)" -eq 2 ] || return 1
    second=$(data_logs | grep -vxF "$first")
    [ "$(size_of "$second")" -gt $((64 * 1024)) ]
}
xs_until 20 second_growing || xs_fail "the second scan's data log did not grow past 64 KiB"
xs_click 153 149
xs_until 20 log_has "Scan Ended" 2 || xs_fail "EndScan did not end the scan; the log reads: $(log_text)"
expected_log+=$'\nScan Started\nScan Ended'
[ "$(log_text)" = "$expected_log" ] || xs_fail "the log after EndScan reads: $(log_text)"
size=$(size_of "$second")
sleep 0.3
[ "$(size_of "$second")" -eq "$size" ] || xs_fail "the second data log still grows after EndScan"
xs_check_data_log "$second" $rate
xs_check_data_log "$first" $rate
if [ -n "${KORVEX_WIN_SCREENSHOT:-}" ]; then
    # The log's selection cleared first; without time stamps, so that the
    # same picture makes the same file.
    xs_click 92 20
    xs_keys ctrl+End
    sleep 0.3
    xs_shot ended
    convert "$XS_TMP/ended.png" -strip "$KORVEX_WIN_SCREENSHOT"
    echo "screenshot: $KORVEX_WIN_SCREENSHOT"
fi

xs_step "Alt+X closes the panel"
exit_with_alt_x
[ "$(data_log_count)" -eq 2 ] || xs_fail "$(data_log_count) data logs at the end, not 2"

xs_step "A DLL in the working directory or on PATH is never loaded"
mkdir -p "$XS_TMP/alone" "$XS_TMP/planted"
cp "$program" "$XS_TMP/alone/"
cp "$planted" "$XS_TMP/planted/QZ_USB2k.dll"
export QZTEST_MARKER WINEPATH
QZTEST_MARKER=$(windows_path "$XS_TMP/planted.marker")
WINEPATH=$(windows_path "$XS_TMP/planted")
start_panel "$XS_TMP/alone/$(basename "$program")" "$XS_TMP/planted"
xs_click 92 105
xs_until 20 log_contains "Failed to connect: device library QZ_USB2k.dll not found" \
    || xs_fail "the log after Connect reads: $(log_text)"
[ ! -e "$XS_TMP/planted.marker" ] || xs_fail "the planted DLL was loaded"
[ -z "$(loaded_dll)" ] || xs_fail "a device library was mapped: $(loaded_dll)"
exit_with_alt_x
unset QZTEST_MARKER WINEPATH

xs_step "A DLL of the other bitness beside the program is named as such"
mkdir -p "$XS_TMP/mixed"
cp "$program" "$XS_TMP/mixed/"
cp "$other" "$XS_TMP/mixed/QZ_USB2k.dll"
case $(pe_machine "$program") in
014c) words="the DLL is a 64-bit (x86-64) library and this korvex-panel is the 32-bit (i386) build: use the 64-bit build of korvex-panel with it" ;;
*) words="the DLL is a 32-bit (i386) library and this korvex-panel is the 64-bit (x86-64) build: use the 32-bit build of korvex-panel with it" ;;
esac
start_panel "$XS_TMP/mixed/$(basename "$program")"
xs_click 92 105
xs_until 20 log_contains "(error 193)" || xs_fail "the log after Connect reads: $(log_text)"
log_contains "$words" || xs_fail "the log does not say \"$words\"; it reads: $(log_text)"
exit_with_alt_x

xs_step "Without QZSIM_DATA_DIR the data log goes to %LOCALAPPDATA%\\korvex-panel\\datalogs"
unset QZSIM_DATA_DIR
local_app_data=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')
default_folder="$(winepath -u "$local_app_data" 2>/dev/null)/korvex-panel/datalogs"
default_logs() { find "$default_folder" -name '*.csv' 2>/dev/null | sort || true; }
before=$(default_logs)
start_panel "$program"
xs_click 92 105
xs_until 20 log_has "Connected to: 1" || xs_fail "not connected; the log reads: $(log_text)"
xs_click 135 189
xs_keys End shift+Home
xs_type 8
xs_click 54 149
xs_until 20 log_has "Scan Ended" || xs_fail "the scan did not end by itself; the log reads: $(log_text)"
exit_with_alt_x
new_logs=$(comm -13 <(echo "$before") <(default_logs) | sed '/^$/d')
[ "$(wc -l <<<"$new_logs")" -eq 1 ] && [ -n "$new_logs" ] \
    || xs_fail "no new data log in $default_folder (from $local_app_data)"
xs_check_data_log "$new_logs" $rate
rm -f "$new_logs"

echo "real window under Wine: passed"
