#!/usr/bin/env bash
# The real panel under a file-size limit (ulimit -f), as a shell or a lab
# account may set one: the device library's write past the limit fails, the
# library ends the scan and says so through the automatic-end bit, and the
# panel ends the scan as it does at its automatic end. The panel keeps
# running, and the data log holds whole lines only.
#
# Run twice: as usual, and started with standard error closed, where the
# library's message about the failed write must not land in the file that
# the panel opened next as descriptor 2 (its X connection).
#
#   file_size_limit.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
[ -x "$program" ] || xs_fail "no program at $program"

xs_begin
xs_start_display
rate=20000
export QZSIM_CONNECT_MS=100 QZSIM_RATE_HZ=$rate QZSIM_DEVICE_ID=1 QZSIM_DATA_DIR="$XS_TMP/data"
export QZSIM_ATTACHED=1

for closed in '' '2>&-'; do
    xs_step "the panel with a limit of 8 KiB per file${closed:+, started with $closed}"
    # bash counts the limit in blocks of 1024 bytes. The limit is the panel's
    # alone, not this script's (its screenshots are larger).
    xs_start_panel bash -c "ulimit -f 8 && exec \"\$0\" $closed" "$program"
    xs_click 92 105
    xs_until 10 xs_log_has "Connected to: 1" || xs_fail "not connected; the log reads: $(xs_log_text)"

    xs_step "StartScan without auto-stop: the limit ends the scan"
    xs_click 12 190
    xs_click 54 149
    xs_until 10 xs_log_has "Scan Ended" || xs_fail "the scan did not end at the limit; the log reads: $(xs_log_text)"
    ! xs_exited || xs_fail "the panel ended at the file-size limit: $(cat "$XS_TMP/panel.log")"
    [ "$(xs_log_text)" = $'Connected to: 1\nScan Started\nScan Ended' ] \
        || xs_fail "the log reads: $(xs_log_text)"

    mapfile -t logs < <(find "$XS_TMP/data" -name '*.csv')
    [ ${#logs[@]} -eq 1 ] || xs_fail "${#logs[@]} data logs"
    size=$(stat -c %s "${logs[0]}")
    [ "$size" -le 8192 ] && [ "$size" -gt $((8192 - 128)) ] || xs_fail "the data log is $size bytes at a limit of 8192"
    xs_check_data_log "${logs[0]}" $rate
    rm -f "${logs[0]}"

    xs_step "Alt+X closes the panel"
    xs_keys alt+x
    xs_wait_exit 10
    [ "$XS_STATUS" -eq 0 ] || xs_fail "the panel exited with status $XS_STATUS"
done
echo "file-size limit: passed"
