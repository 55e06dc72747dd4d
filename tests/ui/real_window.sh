#!/usr/bin/env bash
# The real panel on the simulated device, driven as a person would: under
# Xvfb, with mouse clicks and key presses on the window. Checked from what a
# person sees and gets: screenshots, the copied message log, the data logs
# on disk and the program's exit status.
#
#   real_window.sh [--screenshot FILE] PROGRAM
#
# --screenshot also saves the window after the two scans (the README's
# picture comes from here).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

screenshot=
while [ $# -gt 1 ]; do
    case $1 in
    --screenshot) screenshot=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--screenshot FILE] PROGRAM" >&2; exit 2; }
program=$1
[ -x "$program" ] || xs_fail "no program at $program"

xs_begin
xs_start_display

# The window's regions, in client-area pixels: the caption area inside
# each button, the notice's first line, a blank stretch of the log, the
# red frame's four sides and the Exit button inside it.
connect_text=157x19+14+96
start_text=81x23+14+138
end_text=75x23+116+138
notice_line=231x13+50+46
log_blank=260x28+20+12
frame_sides=(65x2+248+220 65x2+248+243 2x25+248+220 2x25+311+220)
exit_inside=55x15+253+225
blue='b>0.7 && r<0.35 && g<0.35'
red='r>0.9 && g<0.1 && b<0.1'

# An enabled button's caption is near black; a greyed one's darkest pixel
# is light grey.
greyed() { [ "$(xs_darkest "$1" "$2")" -ge 150 ]; }  # SHOT REGION
enabled() { [ "$(xs_darkest "$1" "$2")" -le 80 ]; } # SHOT REGION

rate=20000
export QZSIM_CONNECT_MS=1500 QZSIM_RATE_HZ=$rate QZSIM_DEVICE_ID=7 QZSIM_DATA_DIR="$XS_TMP/data"
export QZSIM_ATTACHED=1
data_logs() { find "$XS_TMP/data" -name '*.csv' | sort; }
data_log_count() { data_logs | wc -l; }
size_of() { stat -c %s "$1"; }

xs_step "the window at start"
xs_start_panel "$program"
# The window is shown before its first paint ends: on a cold machine the
# first screenshot can come first. Wait for the paint, then check it all.
first_paint_done() { xs_shot start && [ "$(xs_count start "${frame_sides[0]}" "!($red)")" -eq 0 ]; }
xs_until 10 first_paint_done || true
for side in "${frame_sides[@]}"; do
    [ "$(xs_count start "$side" "!($red)")" -eq 0 ] || xs_fail "the red frame is not red at $side"
done
[ "$(xs_count start "$exit_inside" "$red")" -eq 0 ] || xs_fail "the red frame covers the Exit button"
enabled start "$connect_text" || xs_fail "Connect is not enabled at start"
greyed start "$start_text" || xs_fail "StartScan is not greyed before connecting"
greyed start "$end_text" || xs_fail "EndScan is not greyed before connecting"
[ "$(xs_darkest start "$log_blank")" -ge 250 ] || xs_fail "the empty log is not blank white"
[ "$(xs_count start "$notice_line" "$blue")" -eq 0 ] || xs_fail "the connecting notice shows before Connect"

xs_step "Connect: the notice covers the log while the device is searched for"
xs_click 92 105
notice_shown() {
    xs_shot notice
    [ "$(xs_count notice "$notice_line" "$blue")" -ge 50 ]
}
xs_until 5 notice_shown || xs_fail "no connecting notice after the click on Connect"
[ "$(xs_lightest notice "$log_blank")" -le 245 ] || xs_fail "the connecting notice does not cover the log"
greyed notice "$exit_inside" || xs_fail "Exit is not greyed while connecting"

connected() {
    xs_shot connected
    [ "$(xs_count connected "$notice_line" "$blue")" -eq 0 ] && enabled connected "$start_text"
}
xs_until 10 connected || xs_fail "StartScan is not enabled after connecting"
greyed connected "$end_text" || xs_fail "EndScan is enabled before a scan"
log=$(xs_log_text)
[ "$log" = "Connected to: 7" ] || xs_fail "the log after connecting reads: $log"
[ "$(xs_loaded_library)" = "$(cd "$(dirname "$program")" && pwd -P)/libQZ_USB2k.so" ] \
    || xs_fail "the device library was loaded from $(xs_loaded_library), not beside the program"

xs_step "StartScan at MaxFilesize 8: the scan ends by itself"
xs_click 135 189
xs_keys ctrl+a
xs_type 8
xs_click 54 149
xs_until 10 xs_log_has "Scan Ended" || xs_fail "the scan did not end by itself; the log reads: $(xs_log_text)"
[ "$(data_log_count)" -eq 1 ] || xs_fail "$(data_log_count) data logs after the first scan"
first=$(data_logs)
expected_log=$'Connected to: 7\nScan Started\nConfigured for automatic scan-end\nScan Ended'
[ "$(xs_log_text)" = "$expected_log" ] || xs_fail "the log after the first scan reads: $(xs_log_text)"
# At its maximum: no more than 8 KiB, and no room left for one more line.
size=$(size_of "$first")
[ "$size" -le 8192 ] && [ "$size" -gt $((8192 - 128)) ] \
    || xs_fail "the first data log is $size bytes for a maximum of 8 KiB"
xs_check_data_log "$first" $rate
xs_shot ended_by_itself
enabled ended_by_itself "$start_text" || xs_fail "StartScan is not enabled after the automatic end"
greyed ended_by_itself "$end_text" || xs_fail "EndScan is still enabled after the automatic end"

xs_step "StartScan without auto-stop, then EndScan"
xs_click 12 190
xs_click 54 149
second_growing() {
    [ "$(data_log_count)" -eq 2 ] || return 1
    second=$(data_logs | grep -vxF "$first")
    [ "$(size_of "$second")" -gt $((64 * 1024)) ]
}
xs_until 10 second_growing || xs_fail "the second scan's data log did not grow past 64 KiB"
xs_shot running
greyed running "$start_text" || xs_fail "StartScan is not greyed while scanning"
greyed running "$connect_text" || xs_fail "Connect is not greyed while scanning"
enabled running "$end_text" || xs_fail "EndScan is not enabled while scanning"
xs_click 153 149
scan_ended() {
    xs_shot ended
    enabled ended "$start_text"
}
xs_until 10 scan_ended || xs_fail "StartScan is not enabled again after EndScan"
# Without its time stamps, so that the same picture makes the same file.
[ -z "$screenshot" ] || convert "$XS_TMP/ended.png" -strip "$screenshot"
expected_log+=$'\nScan Started\nScan Ended'
[ "$(xs_log_text)" = "$expected_log" ] || xs_fail "the log after EndScan reads: $(xs_log_text)"
size=$(size_of "$second")
sleep 0.3
[ "$(size_of "$second")" -eq "$size" ] || xs_fail "the second data log still grows after EndScan"
xs_check_data_log "$second" $rate
xs_check_data_log "$first" $rate

xs_step "Alt+X closes the panel"
xs_keys alt+x
xs_wait_exit 10
[ "$XS_STATUS" -eq 0 ] || xs_fail "the panel exited with status $XS_STATUS"
[ "$(data_log_count)" -eq 2 ] || xs_fail "$(data_log_count) data logs at the end, not 2"
[ -z "$screenshot" ] || echo "screenshot: $screenshot"
echo "real window: passed"
