#!/usr/bin/env bash
# korvex-scan as a script meets it: the real program, one process a case,
# on a recording stand-in of the device library (each call it gets, in
# order) and on the simulated library (the data logs it writes).
#
#     bash tests/cli/cases.sh PROGRAM RECORDER SIMULATOR [RUNNER...]
#
# PROGRAM is korvex-scan, RECORDER and SIMULATOR the two libraries under
# the device library's file name; each case copies the program and one of
# them into a folder of its own, where the program finds the library
# beside itself. RUNNER runs the program (wine for a Windows build); with
# one, only the main rows run, and the signals are what Wine makes of them
# (Ctrl+C).
set -euo pipefail
program=$1 recorder=$2 simulator=$3
shift 3
runner=("$@")
windows=false
[ ${#runner[@]} -eq 0 ] || windows=true

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $case: $*" >&2
    for f in out err calls; do
        [ -f "$dir/$f" ] && { echo "--- $f" >&2; head -c 3000 "$dir/$f" >&2; echo >&2; }
    done
    failures=$((failures + 1))
}

# The calls the recorder saw, one a line, with consecutive status calls
# folded into EX_CheckScanStatus*N.
calls() {
    [ -f "$dir/calls" ] || { echo "(no call)"; return; }
    tr -d '\r' <"$dir/calls" | awk '
        /^EX_CheckScanStatus / { n++; next }
        { if (n) print "EX_CheckScanStatus*" n; n = 0; print }
        END { if (n) print "EX_CheckScanStatus*" n }'
}
# The same with every count of status calls left out, where it depends on time.
calls_untimed() { calls | sed 's/^EX_CheckScanStatus\*[0-9]*$/EX_CheckScanStatus*/'; }
# Standard output without the time in front of each line.
messages() { tr -d '\r' <"$dir/out" | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} //'; }

# The note of a run on a library that tells no data folder (the recorder),
# and standard error without it.
no_folder="korvex-scan: the device library does not tell where it writes its data logs, and no --data-folder was given: the data log, the free space and the default journal are not tracked"
errors() { tr -d '\r' <"$dir/err" | grep -vxF "$no_folder" || true; }

# A fresh folder with the program and LIBRARY, to run the case in. The
# case before gives its copy of the program back: a sanitized build's is
# tens of MiB, and the temporary folder may be a tmpfs in memory.
setup() { # NAME LIBRARY
    [ -z "${dir:-}" ] || rm -f "$dir/$(basename "$program")"
    case=$1
    dir="$tmp/$((++count))"
    mkdir -p "$dir/data"
    cp "$program" "$dir/"
    [ -z "$2" ] || cp "$2" "$dir/"
}
count=0
rate=20000 # the simulated library's sample sets a second
header='elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V'
# A data log holds the header, then whole lines only, at most max bytes.
check_log() { # FILE MAX-BYTES
    local bad
    [ "$(head -n 1 "$1" | tr -d '\r')" = "$header" ] || fail "$1: the header is $(head -n 1 "$1")"
    [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "$1: ends inside a line"
    bad=$(tail -n +2 "$1" | tr -d '\r' | grep -Evc '^[0-9]+\.[0-9]{6}(,-?[0-9]+\.[0-9]{4}){8}$' || true)
    [ "$bad" -eq 0 ] || fail "$1: $bad lines are not whole sample sets"
    [ "$(stat -c %s "$1")" -le "$2" ] || fail "$1 is larger than $2 bytes"
}

# Starts the program in the case's folder, in the background (pid in $pid).
# Standard output goes to $dir/out, or to the descriptor out_fd when set;
# standard error to $dir/err, or to err_fd; standard input comes from in_fd
# when set.
start() { # ARG...
    (
        cd "$dir"
        [ -z "${in_fd:-}" ] || exec <&"$in_fd"
        [ -z "${out_fd:-}" ] || exec >&"$out_fd"
        [ -n "${out_fd:-}" ] || exec >"$dir/out"
        [ -z "${err_fd:-}" ] || exec 2>&"$err_fd"
        [ -n "${err_fd:-}" ] || exec 2>"$dir/err"
        exec env QZREC_LOG="$dir/calls" QZSIM_DATA_DIR="$dir/data" QZSIM_CONNECT_MS=0 \
            "${runner[@]}" "$dir/$(basename "$program")" "$@"
    ) &
    pid=$!
}
finish() { # waits for the program, for 30 s at most
    local i
    for ((i = 0; i < 600; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program did not end"
        pkill -KILL -P "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$pid" || status=$?
}
run() { start "$@"; finish; }
until_seen() { # PATTERN FILE: waits up to 20 s for the line
    local i
    for ((i = 0; i < 400; i++)); do
        grep -q "$1" "$2" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_calls() { [ "$(calls)" = "$1" ] || fail "the library saw: $(calls | paste -sd'|'); expected: $(paste -sd'|' <<<"$1")"; }
expect_untimed() {
    [ "$(calls_untimed)" = "$1" ] || fail "the library saw: $(calls | paste -sd'|'); expected: $(paste -sd'|' <<<"$1")"
}
# Every scan that the library started was stopped and completed.
expect_completed() {
    [ "$(calls | grep -c '^EX_Run')" -eq "$(calls | grep -c '^EX_StopComplete')" ] || fail "a scan was not completed"
}
expect_messages() { [ "$(messages)" = "$1" ] || fail "standard output: $(messages | paste -sd'|'); expected: $(paste -sd'|' <<<"$1")"; }

# One scan's calls, ended by itself at status call POLLS.
scan() { # ARGS-OF-OPTIONS POLLS
    [ -z "$1" ] || echo "EX_SetDataLogOptions 1 9 $1 0"
    echo "EX_Run 1"
    echo "EX_CheckScanStatus*$2"
    printf 'EX_Stop 1\nEX_Stop returns\nEX_StopComplete 1\n'
}
# A scan ended from outside (duration, signal): the loop polls once more.
ended_scan() { # ARGS-OF-OPTIONS
    [ -z "$1" ] || echo "EX_SetDataLogOptions 1 9 $1 0"
    printf 'EX_Run 1\nEX_CheckScanStatus*\nEX_Stop 1\nEX_Stop returns\nEX_StopComplete 1\nEX_CheckScanStatus*\n'
}
started='Scan Started
Configured for automatic scan-end
Scan Ended'

# --- the calls, the messages and the exit status ---------------------------

setup "one scan, ended by itself" "$recorder"
QZREC_AUTO_END_POLL=3 run
expect_status 0
expect_calls "EX_Connect 0
$(scan 5000 3)"
expect_messages "Connected to: 1
$started"
tr -d '\r' <"$dir/out" | grep -Evq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} ' \
    && fail "a line without the local time in front"
[ "$(tr -d '\r' <"$dir/err")" = "$no_folder" ] || fail "standard error is not the one note that no data folder is known"

setup "N scans after one connect, each ended by itself" "$recorder"
QZREC_AUTO_END_POLL=2 QZREC_ID=-7 run --scans=3 --max-size 8
expect_status 0
expect_calls "EX_Connect 0
$(for _ in 1 2 3; do scan 8 2; done | sed 's/ 1$/ -7/; s/^\(EX_SetDataLogOptions\) 1 /\1 -7 /')"
[ "$(messages | grep -c 'Scan Ended')" -eq 3 ] || fail "not three scans ended"

setup "a duration, without the automatic end" "$recorder"
run --no-auto-end --duration 600ms --scans 2
expect_status 0
expect_untimed "EX_Connect 0
$(ended_scan '')
$(ended_scan '')"
expect_messages "Connected to: 1
Scan Started
Scan Ended
Scan Started
Scan Ended"
# About one status call a millisecond: not back to back (hundreds of
# thousands), nor a pause many times the interval (the system timer's tick
# of 15.6 ms would give under 40), with room for a machine busy with other
# work.
for polls in $(calls | sed -n '/^EX_Run/{n;s/^EX_CheckScanStatus\*//p}'); do
    [ "$polls" -ge 60 ] && [ "$polls" -le 2000 ] || fail "$polls status calls in a scan of 600 ms"
done

setup "the automatic end before the duration" "$recorder"
QZREC_AUTO_END_POLL=5 run --duration 2h
expect_status 0
expect_calls "EX_Connect 0
$(scan 5000 5)"

setup "polling back to back" "$recorder"
QZREC_AUTO_END_POLL=2000 run --poll-interval 0
expect_status 0
expect_calls "EX_Connect 0
$(scan 5000 2000)"

setup "the longest poll interval, cut short by the duration" "$recorder"
run --no-auto-end --duration 300ms --poll-interval 2147483647
expect_status 0
expect_untimed "EX_Connect 0
$(ended_scan '')"

setup "the options that the run takes from elsewhere are read" "$recorder"
QZREC_AUTO_END_POLL=3 run --stop-after '1h 30min' --no-progress --progress
expect_status 0
expect_calls "EX_Connect 0
$(scan 5000 3)"

# Each form of a time, as long as the scan really lasts: from its Scan
# Started to its Scan Ended, by their time stamps.
stamp_ms() { # MESSAGE: the time of its line, in ms since the epoch
    date -d "$(tr -d '\r' <"$dir/out" | grep -m 1 " $1\$" | cut -d' ' -f1)" +%s%3N
}
for form in 0.3 0.3s 300ms 0.005m 0.005min '0.1s 200ms'; do
    setup "--duration $form: 300 ms" "$recorder"
    run --no-auto-end --duration "$form"
    expect_status 0
    lasted=$(($(stamp_ms 'Scan Ended') - $(stamp_ms 'Scan Started')))
    # 290: the wall clock may be slewed against the steady one.
    [ "$lasted" -ge 290 ] && [ "$lasted" -lt 2000 ] || fail "the scan lasted $lasted ms"
done

setup "no device" "$recorder"
QZREC_CONNECT_RESULT=0 run
expect_status 1
expect_calls "EX_Connect 0"
expect_messages "Failed to connect"

setup "a start the device refuses" "$recorder"
QZREC_RUN_RESULT=0 run --scans 3
expect_status 1
expect_calls "EX_Connect 0
EX_SetDataLogOptions 1 9 5000 0
EX_Run 1"
expect_messages "Connected to: 1
Failed to start scan"

setup "no device library" ""
run
expect_status 1
messages | grep -q '^Failed to connect: device library .*not found' || fail "no message that the library was not found"

setup "quiet: failures only" "$recorder"
QZREC_AUTO_END_POLL=1 run --quiet
expect_status 0
[ ! -s "$dir/out" ] || fail "a quiet run that went well printed something"
setup "quiet: a failure" "$recorder"
QZREC_CONNECT_RESULT=0 run -q
expect_status 1
expect_messages "Failed to connect"

setup "--continuous until --stop-after, scans of a few milliseconds" "$recorder"
QZREC_AUTO_END_POLL=2 run --continuous --stop-after 700ms
expect_status 0
[ "$(messages | grep -c 'Scan Started')" -ge 20 ] || fail "$(messages | grep -c 'Scan Started') scans in 700 ms"
[ "$(messages | tail -n 1)" = "Scan Ended" ] || fail "the last message is not Scan Ended"
expect_completed

setup "--stop-after during Connect: nothing starts" "$recorder"
QZREC_CONNECT_MS=600 run --stop-after 200ms
expect_status 0
expect_calls "EX_Connect 0"

# The library reports no failed write, but the scans end sooner and sooner:
# five scans make the reference, then three far shorter ones end the run.
setup "--continuous: scans that suddenly end by themselves far sooner" "$recorder"
QZREC_AUTO_END_POLL=300,300,300,300,300,2 run --continuous
expect_status 1
[ "$(messages | grep -c 'Scan Started')" -eq 8 ] || fail "$(messages | grep -c 'Scan Started') scans, not 5 + 3"
messages | tail -n 1 | grep -q 'ever sooner' || fail "no failure line"
# Far shorter scans, but never three in a row: each scan of the usual length
# between them begins the count again, and the run goes on.
setup "--continuous: far shorter scans, two in a row at most" "$recorder"
QZREC_AUTO_END_POLL=300,300,300,300,300,2,2,300,2,300 run --continuous --stop-after 4s
expect_status 0
[ "$(messages | grep -c 'Scan Started')" -ge 10 ] || fail "$(messages | grep -c 'Scan Started') scans in 4 s, not 9 + 1"
messages | grep -q 'ever sooner' && fail "the run was taken for a loop of failing scans"
expect_completed
# A slow start (a busy machine) then shorter scans, all of one size: a run
# of small data logs, which goes on until it is stopped. Five times shorter
# is within the rule's tenfold; sixteen times shorter comes before a second
# of scans has made the reference.
for row in "five:15" "sixteen:5"; do
    IFS=: read -r times polls <<<"$row"
    setup "--continuous: a slow start, then scans $times times shorter" "$recorder"
    QZREC_AUTO_END_POLL=80,80,80,80,80,80,$polls run --continuous --stop-after 1500ms
    expect_status 0
    [ "$(messages | grep -c 'Scan Started')" -ge 12 ] || fail "$(messages | grep -c 'Scan Started') scans in 1.5 s"
    messages | grep -q 'ever sooner' && fail "the run was taken for a loop of failing scans"
    expect_completed
done

setup "a scan that ends by itself with no automatic end asked" "$recorder"
QZREC_AUTO_END_POLL=3 run --no-auto-end --scans 2
expect_status 1
expect_calls "EX_Connect 0
$(scan '' 3)"
[ "$(messages | tail -n 1)" = "Scan ended by the device library itself, though no automatic end was asked for" ] \
    || fail "no failure line"

# A device that nothing is known of may set any status bit beside 8 and
# any state (the recorder's QZREC_UNKNOWN): only bit 8 ends a scan, as its
# automatic end, and every status call of a scan gets the three variables
# as the call before left them. A row: name, options, QZREC_AUTO_END_POLL,
# each record's ended_by.
for row in "automatic ends:--scans 3:300:auto-end auto-end auto-end" \
    "ended by --duration:--no-auto-end --duration 200ms --scans 2::duration duration"; do
    IFS=: read -r name options polls ended_by <<<"$row"
    setup "a device that sets every status bit but 8, $name" "$recorder"
    # shellcheck disable=SC2086
    QZREC_UNKNOWN=1 QZREC_AUTO_END_POLL=$polls run --json $options
    expect_status 0
    ! grep -q '^VIOLATION' "$dir/calls" || fail "the variables were not carried: $(grep -m 1 -B 1 '^VIOLATION' "$dir/calls" | tr -d '\r' | paste -sd' ')"
    got=$(tr -d '\r' <"$dir/out" | grep '"event":"scan-ended"' | grep -o '"ended_by":"[a-z-]*"' | cut -d'"' -f4 | paste -sd' ')
    [ "$got" = "$ended_by" ] || fail "the records say ended_by $got, expected $ended_by"
    ! grep -q '"tone":"failure"' "$dir/out" || fail "a failure line"
    if [ -n "$polls" ]; then
        expect_calls "EX_Connect 0
$(for _ in 1 2 3; do scan 5000 "$polls"; done)"
    else
        expect_untimed "EX_Connect 0
$(ended_scan '')
$(ended_scan '')"
    fi
done

# --- standard output ---------------------------------------------------------

# A pipe whose reader has gone: the run ends as SIGPIPE would end it, after
# the end procedure; SIGPIPE itself stays ignored. The reader is gone before
# the program starts: a FIFO opened to read and write on descriptor 3, one
# to write only on 4, then 3 closed.
setup "a closed pipe on standard output" "$recorder"
mkfifo "$dir/fifo"
exec 3<>"$dir/fifo" 4>"$dir/fifo" 3<&-
out_fd=4 start --no-auto-end
out_fd=
exec 4>&-
finish
expect_status 141
expect_completed

if ! $windows; then
    for attempt in 1 2 3 4 5; do
        setup "--continuous | head -n 4 ($attempt)" "$recorder"
        (cd "$dir" && {
            QZREC_LOG="$dir/calls" QZREC_AUTO_END_POLL=3 "$dir/$(basename "$program")" --continuous 2>"$dir/err"
            echo $? >"$dir/status"
        } | head -n 4 >"$dir/out") || true
        status=$(cat "$dir/status")
        expect_status 141
        expect_completed
    done

    # A reader that goes away while nothing is written: seen by the output's
    # look at standard output every 250 ms, not at the scan's end 10 s later.
    setup "a reader that goes away during a long scan" "$recorder"
    begun=$(date +%s%N)
    (cd "$dir" && {
        QZREC_LOG="$dir/calls" "$dir/$(basename "$program")" --no-auto-end --duration 10s 2>"$dir/err"
        echo $? >"$dir/status"
    } | head -n 2 >"$dir/out") || true
    took=$((($(date +%s%N) - begun) / 1000000))
    status=$(cat "$dir/status")
    expect_status 141
    [ "$took" -lt 3000 ] || fail "the reader's end was seen after $took ms"
    expect_completed

    setup "a full device on standard output" "$recorder"
    QZREC_AUTO_END_POLL=3 out_fd=5 start 5>/dev/full
    finish
    expect_status 1
    [ "$(errors)" = "korvex-scan: standard output: No space left on device" ] || fail "no line on standard error"
    expect_completed

    # The last line to a full filesystem: a tmpfs of one page, filled but
    # for the lines before "Scan Ended" (each after a time of 30
    # characters), so that the line written as the program ends fails.
    setup "a full filesystem for the last line on standard output" "$recorder"
    mkdir "$dir/small"
    if mount -t tmpfs -o size=4k korvex-small "$dir/small" 2>/dev/null; then
        head -c $((4096 - 3 * 30 - 16 - 13 - 34)) /dev/zero >"$dir/small/out"
        QZREC_AUTO_END_POLL=3 out_fd=5 start 5>>"$dir/small/out"
        finish
        tr -d '\0' <"$dir/small/out" >"$dir/out"
        umount "$dir/small"
        expect_status 1
        [ "$(errors)" = "korvex-scan: standard output: No space left on device" ] || fail "no line on standard error"
        [ "$(messages | tail -n 1)" = "Configured for automatic scan-end" ] || fail "not the lines before the last"
    else
        echo "SKIP: $case: cannot mount a tmpfs here (not root)" >&2
    fi

    # Many messages while nobody reads: the routine ones that wait are
    # bounded (a peak of 4 MB resident, not 11 MB), the older dropped
    # with a note of how many on standard error; once the reader reads, it
    # gets the rest, which ends with the last scan's end.
    setup "standard output not read during 51,001 messages" "$recorder"
    mkfifo "$dir/fifo"
    exec 3<>"$dir/fifo"
    dd if=/dev/zero of="$dir/fifo" bs=4096 count=64 oflag=nonblock status=none 2>/dev/null || true
    scans=17000
    out_fd=3 QZREC_AUTO_END_POLL=1 start --scans $scans --poll-interval 0
    for ((i = 0; i < 600; i++)); do
        ended=$(grep -c '^EX_StopComplete' "$dir/calls" 2>/dev/null) || true
        [ "${ended:-0}" -lt $scans ] || break
        sleep 0.1
    done
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    cat "$dir/fifo" >"$dir/out" 3<&- &
    reader=$!
    exec 3<&-
    finish
    wait "$reader"
    expect_status 0
    if [ -z "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then
        [ "${peak:-0}" -gt 0 ] && [ "$peak" -lt 8000 ] || fail "a peak of ${peak:-no} KiB resident"
    fi
    dropped=$(sed -En 's/^korvex-scan: ([0-9]+) messages dropped: standard output is not read fast enough$/\1/p' \
        "$dir/err" | awk '{ sum += $1 } END { print sum + 0 }')
    written=$(tr -d '\0' <"$dir/out" | wc -l)
    [ "${dropped:-0}" -gt 0 ] && [ $((dropped + written)) -eq $((1 + 3 * scans)) ] \
        || fail "${dropped:-no} messages dropped and $written written of $((1 + 3 * scans))"
    [ "$(messages | tail -n 1)" = "Scan Ended" ] || fail "the last message is not Scan Ended"

    # A reader that stops reading: a FIFO filled up before the program
    # starts, whose reader (descriptor 3) never reads. Neither the duration,
    # nor the automatic end, nor a stop waits for it, on standard output or
    # on standard error (there with the progress line forced and the stop's
    # note); the program then waits ExitWait (3 s) for the reader, and exits.
    # A row: name, the stalled stream, options, QZREC_AUTO_END_POLL, status.
    for row in "duration:out:--no-auto-end --duration 300ms:0:0" "SIGTERM:out:--no-auto-end:0:143" \
        "the automatic end:out::300:0" "SIGTERM, standard error stalled:err:--no-auto-end --progress:0:143"; do
        IFS=: read -r name stalled options auto_end expected <<<"$row"
        setup "a reader that stops reading, ended by $name" "$recorder"
        mkfifo "$dir/fifo"
        exec 3<>"$dir/fifo"
        dd if=/dev/zero of="$dir/fifo" bs=4096 count=64 oflag=nonblock status=none 2>/dev/null || true
        begun=$(date +%s%N)
        if [ "$stalled" = out ]; then
            # shellcheck disable=SC2086
            out_fd=3 QZREC_AUTO_END_POLL=$auto_end start $options
        else
            # shellcheck disable=SC2086
            err_fd=3 QZREC_AUTO_END_POLL=$auto_end start $options
        fi
        if [ "${name%%,*}" = SIGTERM ]; then
            until_seen '^EX_CheckScanStatus' "$dir/calls" || fail "the scan did not start"
            [ "$stalled" = out ] || sleep 1.2 # the progress line's redraws meet the full pipe
            begun=$(date +%s%N)
            kill -TERM "$pid"
        fi
        until_seen '^EX_StopComplete' "$dir/calls" || fail "the scan was not ended"
        took=$((($(date +%s%N) - begun) / 1000000))
        [ "$took" -le 1500 ] || fail "the scan was ended after $took ms"
        finish
        exec 3<&-
        expect_status "$expected"
    done
fi

# --- bad input: status 2, one line on standard error, no device call -------

bad_input() { # ARG...
    setup "bad input: $*" "$recorder"
    run "$@"
    expect_status 2
    [ ! -e "$dir/calls" ] || fail "the device library was called"
    [ ! -s "$dir/out" ] || fail "standard output is not empty"
    [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "not one line on standard error"
    grep -q '^korvex-scan: ' "$dir/err" || fail "standard error does not name the program"
}
bad_input --bogus
bad_input -x
bad_input stray
bad_input --scans 2 stray
bad_input --max-size 0
bad_input --max-size=-5
bad_input --max-size 5,000
bad_input --max-size 2147483648
bad_input --max-size
bad_input --duration 0
bad_input --duration -5s
bad_input --duration 5x
bad_input --duration 0.5ms
bad_input --duration ''
bad_input --stop-after 0
bad_input --scans 0
bad_input --scans -1
bad_input --scans 2 --continuous
bad_input --no-auto-end --max-size 8
bad_input --poll-interval -1
bad_input --poll-interval 1ms
grep -q '"1ms"' "$dir/err" || fail "the refused value is not quoted"
bad_input "$(printf 'stray\nScan Ended')"
# UTF-8's form of a surrogate, first and last, is no character: its bytes
# are quoted as escapes. (Windows hands the program its arguments as UTF-16,
# in which such bytes have already become U+FFFD.)
if ! $windows; then
    bad_input --max-size "$(printf '5\xed\xa0\x80 \xed\xbf\xbf')"
    grep -qF '"5\xed\xa0\x80 \xed\xbf\xbf"' "$dir/err" || fail "an encoded surrogate is not quoted as bytes"
fi
# The reason, as the line gives it.
refused() { # TEXT ARG...
    local text=$1
    shift
    bad_input "$@"
    grep -qF -- "$text" "$dir/err" || fail "standard error does not say: $text"
}
refused '--continuous takes no value' --continuous=1
refused '--quiet takes no value' --quiet=1
refused '--max-size needs a value' --max-size
# The command line's own run connects at its start already.
refused '--connect-at-start needs --serve' --connect-at-start
setup "a refused value is quoted on one line" "$recorder"
run --max-size "$(printf '5\nScan Ended')"
expect_status 2
[ "$(wc -l <"$dir/err")" -eq 1 ] && grep -qF '"5\nScan Ended"' "$dir/err" || fail "the value is not quoted on one line"

setup "help" "$recorder"
run --help
expect_status 0
grep -q '^Exit status' "$dir/out" && grep -q '130' "$dir/out" || fail "the help does not give the exit statuses"
# What a script or an unattended night needs: every status, and where the
# simulated library's data logs go.
for status_of in '^  0 ' '^  1 ' '^  2 ' '^  141 ' '^  128+N '; do
    grep -q "$status_of" "$dir/out" || fail "the help lists no exit status ${status_of#^}"
done
grep -q 'QZSIM_DATA_DIR' "$dir/out" && grep -q 'korvex-panel/datalogs' "$dir/out" ||
    fail "the help does not say where the simulated library's data logs go"
[ ! -e "$dir/calls" ] || fail "the device library was called"
setup "version" "$recorder"
run --version
expect_status 0
grep -Eq '^korvex-scan [0-9]+\.[0-9]+\.[0-9]+' "$dir/out" || fail "no version"

# --- the options' documentation: the manual page names exactly the options -
# --- that --help lists, which come from the program's table; README names ---
# --- none of them in a table of its own, but points to these two ---------

setup "the manual page names exactly the program's options; README points to it" "$recorder"
run --help
root=$(dirname "${BASH_SOURCE[0]}")/../..
# The names in the first column of the options, one a line, sorted.
tr -d '\r' <"$dir/out" | grep -E '^  -' | sed -E 's/^  (-[A-Za-z], )?//; s/ .*//' | sort >"$dir/help"
# The manual page: the tags after .TP in its OPTIONS section.
awk '/^\.SH /{ on = ($2 == "OPTIONS") } on && tag { print; tag = 0 } on && /^\.TP/ { tag = 1 }' \
    "$root/packaging/korvex-scan.1" | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort >"$dir/manual"
[ -s "$dir/help" ] || fail "no option in --help"
diff "$dir/help" "$dir/manual" >"$dir/manual.diff" || fail "the manual page names other options than --help: $(paste -sd' ' "$dir/manual.diff")"
# README: no row of an option table, and the way to both descriptions.
! grep -qE '^\| `-' "$root/README.md" || fail "README has an option table of its own: $(grep -E '^\| `-' "$root/README.md" | head -1)"
grep -qF 'korvex-scan --help' "$root/README.md" && grep -qF 'man -l packaging/korvex-scan.1' "$root/README.md" ||
    fail "README does not point to korvex-scan --help and the manual page"

# --- the progress line: on a terminal only, erased at the end ---------------

if ! $windows && command -v script >/dev/null; then
    setup "a progress line when standard error is a terminal" "$recorder"
    (cd "$dir" && QZREC_LOG="$dir/calls" script -qec \
        "'$dir/$(basename "$program")' --no-auto-end --duration 1200ms --scans 2 >'$dir/out'" "$dir/terminal" >/dev/null)
    progress=$(tr '\r' '\n' <"$dir/terminal" | grep -c '^scan 2 of 2, 0:00:0[01] elapsed, 0:00:0[12] left' || true)
    [ "$progress" -ge 1 ] || fail "no progress line on the terminal"
    grep -q '0:00:02 left' "$dir/terminal" || fail "the time left at the start is not the whole duration"
    # After the last carriage return: blanks only, then the end of the session.
    last=$(tr '\r' '\n' <"$dir/terminal" | grep -v '^Script ' | tail -n 2 | tr -d ' \n')
    [ -z "$last" ] || fail "the progress line is not erased at the end: \"$last\""
    [ "$(messages | grep -c 'Scan Ended')" -eq 2 ] || fail "standard output: $(messages | paste -sd'|')"
    tr '\r' '\n' <"$dir/terminal" | grep -q '^scan 1 of 2, 0:00:01 elapsed' || fail "the progress line is not redrawn afresh"

    # Standard output on the same terminal: each message starts a line of
    # its own, the progress line erased first, never glued to it.
    setup "the progress line and the messages on one terminal" "$recorder"
    (cd "$dir" && QZREC_LOG="$dir/calls" script -qec \
        "stty cols 50; '$dir/$(basename "$program")' --no-auto-end --duration 2h --stop-after 1200ms" \
        "$dir/terminal" >/dev/null)
    pieces=$(tr '\r' '\n' <"$dir/terminal" | grep -v '^Script ')
    glued=$(grep -E 'T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}' <<<"$pieces" | grep -Ev '^[0-9]{4}-' || true)
    [ -z "$glued" ] || fail "a message glued to the progress line: $glued"
    [ "$(grep -c 'Scan Ended$' <<<"$pieces")" -eq 1 ] || fail "no Scan Ended on the terminal"
    # The time left: hours, then minutes from 0 to 59, counted down.
    grep -q '^scan 1 of 1, 0:00:00 elapsed, 2:00:00 left' <<<"$pieces" \
        && grep -q '^scan 1 of 1, 0:00:01 elapsed, 1:59:59 left' <<<"$pieces" || fail "not the time left of 2 h"

    setup "the progress line cut to a narrow terminal" "$recorder"
    (cd "$dir" && QZREC_LOG="$dir/calls" script -qec \
        "stty cols 20; '$dir/$(basename "$program")' --no-auto-end --duration 700ms >'$dir/out'" "$dir/terminal" >/dev/null)
    wide=$(tr '\r' '\n' <"$dir/terminal" | grep -v '^Script ' | grep -vxF "$no_folder" | awk 'length > 19' | head -n 1)
    [ -z "$wide" ] || fail "a progress line wider than the terminal: \"$wide\""
    tr '\r' '\n' <"$dir/terminal" | grep -q '^scan 1 of 1, 0:00:0' || fail "no progress line"

    setup "no progress line into a pipe" "$recorder"
    (cd "$dir" && QZREC_LOG="$dir/calls" script -qec \
        "'$dir/$(basename "$program")' --no-auto-end --duration 700ms | cat >'$dir/out'" "$dir/terminal" >/dev/null)
    ! grep -q 'elapsed' "$dir/terminal" || fail "a progress line while standard output is a pipe"
    [ "$(messages | tail -n 1)" = "Scan Ended" ] || fail "standard output: $(messages | paste -sd'|')"
fi

if ! $windows; then
    # The local time, checked against the clock, in a zone east of UTC with
    # half hours: a wrong month, a sign of the offset the wrong way round.
    # The zone is written out (POSIX TZ: UTC+05:30), so that no time zone
    # data needs to be installed.
    setup "the local time at +05:30" "$recorder"
    QZREC_AUTO_END_POLL=1 TZ=IST-5:30 run
    stamp=$(head -n 1 "$dir/out" | cut -d' ' -f1)
    [[ $stamp == *+05:30 ]] || fail "the time $stamp is not at +05:30"
    off=$(($(date -d "$stamp" +%s) - $(date +%s)))
    [ "${off#-}" -le 10 ] || fail "the time $stamp is $off s off the clock"
fi

# --json: each line a JSON object, the messages numbered from 1 and each in
# the service's fields; the scan that --stop-after ended says so in its
# record; every time, the records' too, in the one zone of the lines
# without --json. The zone is Europe/Berlin's rule written out as POSIX TZ
# (+01:00, or +02:00 in summer).
setup "--json: --stop-after's record, every time in the local zone" "$recorder"
TZ=CET-1CEST,M3.5.0,M10.5.0/3 run --json --no-auto-end --stop-after 300ms
expect_status 0
json=$(tr -d '\r' <"$dir/out")
[ "$(grep -o '"seq":[0-9]*,"set":[a-z]*' <<<"$json" | paste -sd' ')" = '"seq":1,"set":true "seq":2,"set":false "seq":3,"set":false' ] \
    || fail "the messages' seq and set: $(grep -o '"seq":[0-9]*,"set":[a-z]*' <<<"$json" | paste -sd' ')"
record=$(grep '"event":"scan-ended"' <<<"$json")
[[ $record == *'"duration_ms":null,'*'"ended_by":"stop-after",'* ]] || fail "the record: $record"
if ! $windows; then
    offsets=$(grep -o '"\(time\|started\|ended\)":"[^"]*"' <<<"$json" | grep -o '[+-][0-9:]*"$' | sort | uniq -c)
    [[ $offsets =~ ^\ *5\ \+0[12]:00\"$ ]] || fail "the offsets of the five times: $offsets"
fi

# A start that fails is filed under no scan: none has been started.
setup "--json: a failed start belongs to no scan" "$recorder"
QZREC_RUN_RESULT=0 run --json
expect_status 1
tr -d '\r' <"$dir/out" | grep -q '^{"scan":null,"seq":2,"set":false,"text":"Failed to start scan",' \
    || fail "the failure: $(tail -n 1 "$dir/out")"

# --- stops ------------------------------------------------------------------

# Signals ask for a stop: a running scan is ended with the end procedure,
# once the line before shows that the scan runs (so standard output is
# written line by line, as it happens).
signal_rows=("INT 130")
$windows || signal_rows+=("TERM 143" "HUP 129")
for row in "${signal_rows[@]}"; do
    read -r signal expected <<<"$row"
    setup "SIG$signal during a scan" "$recorder"
    start --no-auto-end
    until_seen 'Scan Started' "$dir/out" || fail "the scan did not start"
    kill -"$signal" "$pid"
    finish
    expect_status "$expected"
    expect_untimed "EX_Connect 0
$(ended_scan '')"
    [ "$(messages | tail -n 1)" = "Scan Ended" ] || fail "the last message is not Scan Ended"
    grep -q 'stopping; the running scan is ended first' "$dir/err" && ! grep -q 'already' "$dir/err" \
        || fail "the first stop is not answered as the first"
done

if ! $windows; then
    setup "SIGHUP ignored at start (nohup) stays ignored" "$recorder"
    trap '' HUP
    start --no-auto-end --duration 800ms
    trap - HUP
    until_seen 'Scan Started' "$dir/out" || fail "the scan did not start"
    kill -HUP "$pid"
    finish
    expect_status 0
    expect_untimed "EX_Connect 0
$(ended_scan '')"

    # A stop that came before the program could take it: SIGINT blocked and
    # pending when it starts (the execve keeps both), as one that arrives
    # before the run's stop route is open. The service's start-up (its token
    # file read, its port bound) waits for nothing: it ends before asking
    # anything of the device.
    for options in "--no-auto-end --duration 5s" "--serve 127.0.0.1:0 --token-file token"; do
        setup "SIGINT pending at the start: $options" "$recorder"
        runner=(perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT)); kill "INT", $$; exec @ARGV or die')
        # shellcheck disable=SC2086
        start $options
        runner=()
        finish
        expect_status 130
        expect_completed
        [ "${options%% *}" != --serve ] || [ ! -e "$dir/calls" ] || fail "the device library was called"
    done

    # A stop in the first milliseconds is never lost, whatever the program
    # was doing when it came.
    for ((i = 0; i < 60; i++)); do
        delay=$(printf '0.%04d' $((i * 2)))
        setup "SIGINT $delay s after the start" "$recorder"
        start --no-auto-end --duration 5s
        # From the program's start on: a signal that the shell gets before
        # it starts the program is not the program's.
        while kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/exe")" != "$dir/$(basename "$program")" ]; do :; done
        [ "$i" -eq 0 ] || sleep "$delay"
        kill -INT "$pid"
        finish
        expect_status 130
        expect_completed
    done

    setup "descriptors 0-2 closed at start: the null device" "$recorder"
    (cd "$dir" && exec env QZREC_LOG="$dir/calls" "$dir/$(basename "$program")" --no-auto-end --quiet 0<&- 1>&- 2>&-) &
    pid=$!
    until_seen '^EX_CheckScanStatus' "$dir/calls" || fail "the scan did not start"
    for fd in 0 1 2; do
        [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "descriptor $fd is $(readlink "/proc/$pid/fd/$fd")"
    done
    kill -INT "$pid"
    finish
    expect_status 130

    # The data log never takes standard output's place.
    setup "standard output closed at start" "$simulator"
    (cd "$dir" && exec env QZSIM_DATA_DIR="$dir/data" QZSIM_CONNECT_MS=0 QZSIM_RATE_HZ=$rate \
        "$dir/$(basename "$program")" --max-size 8 1>&- 2>"$dir/err") &
    pid=$!
    finish
    expect_status 1
    [ "$(cat "$dir/err")" = "korvex-scan: standard output: Bad file descriptor" ] || fail "no line on standard error"
    for log in "$dir"/data/*.csv; do [ ! -e "$log" ] || check_log "$log" 8192; done

    # A thread that the system refuses; not under AddressSanitizer or
    # ThreadSanitizer, whose shadow memory needs more than the limit.
    if [ -z "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then
        setup "no memory for a thread" "$recorder"
        (ulimit -v 12000 && run && echo "$status" >"$dir/status")
        status=$(cat "$dir/status" 2>/dev/null || echo none)
        expect_status 1
        grep -q '^korvex-scan: cannot run: ' "$dir/err" && [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "not one line on standard error"
    fi
fi

setup "Ctrl+C during Connect: the connect ends, nothing starts" "$recorder"
QZREC_CONNECT_MS=1500 start
until_seen '^EX_Connect' "$dir/calls" || fail "no connect"
sleep 0.3
kill -INT "$pid"
finish
expect_status 130
expect_calls "EX_Connect 0"
expect_messages "Connected to: 1"
grep -q 'no scan will start' "$dir/err" && ! grep -q 'running scan' "$dir/err" || fail "the note does not say that nothing starts"

setup "a second Ctrl+C while the device stops" "$recorder"
QZREC_STOP_MS=1500 start
until_seen 'Scan Started' "$dir/out" || fail "the scan did not start"
kill -INT "$pid"
until_seen '^EX_Stop 1' "$dir/calls" || fail "no stop"
for ((i = 0; i < 200; i++)); do kill -INT "$pid" 2>/dev/null || break; done
finish
expect_status 130
expect_untimed "EX_Connect 0
$(ended_scan 5000)"
repeats=$(grep -c 'already stopping' "$dir/err" || true)
[ "$repeats" -ge 1 ] && [ "$repeats" -le 3 ] || fail "$repeats notes for the stops after the first, in 1.5 s"

# --- the simulated library: the data logs ------------------------------------


setup "N data logs on the simulated library, each at most the maximum" "$simulator"
QZSIM_RATE_HZ=$rate run --scans 3 --max-size 8
expect_status 0
mapfile -t logs < <(find "$dir/data" -name '*.csv' | sort)
[ ${#logs[@]} -eq 3 ] || fail "${#logs[@]} data logs, not 3"
for log in "${logs[@]}"; do check_log "$log" 8192; done

# Each scan's data log is flushed to disk at its end, which a busy disk can
# make take a second or more: the row asks only that the run goes on past
# the first scan (it makes about 80 a second on an idle machine).
setup "--continuous with small data logs on the simulated library, until --stop-after" "$simulator"
QZSIM_RATE_HZ=$rate run --continuous --max-size 8 --stop-after 3s
expect_status 0
mapfile -t logs < <(find "$dir/data" -name '*.csv' | sort)
[ ${#logs[@]} -ge 2 ] || fail "${#logs[@]} data logs in 3 s"
for log in "${logs[@]}"; do check_log "$log" 8192; done

setup "Ctrl+C on the simulated library: whole lines" "$simulator"
QZSIM_RATE_HZ=$rate start --no-auto-end
until_seen 'Scan Started' "$dir/out" || fail "the scan did not start"
sleep 0.3
kill -INT "$pid"
finish
expect_status 130
mapfile -t logs < <(find "$dir/data" -name '*.csv')
[ ${#logs[@]} -eq 1 ] && check_log "${logs[0]}" 100000000 || fail "no single data log"

if ! $windows; then
    setup "a file-size limit ends the scan, not the program" "$simulator"
    (ulimit -f 16 && QZSIM_RATE_HZ=$rate run --no-auto-end --duration 20s && echo "$status" >"$dir/status")
    status=$(cat "$dir/status" 2>/dev/null || echo none)
    expect_status 1
    mapfile -t logs < <(find "$dir/data" -name '*.csv')
    [ ${#logs[@]} -eq 1 ] && check_log "${logs[0]}" 16384 || fail "no single data log within the limit"
    [ "$(messages | tail -n 2)" = "Scan Ended
Scan ended early: the device library could not write the data log" ] || fail "the scan's end is not a failure"

    # A data log that the simulated library could not write, with the scan
    # then ended from outside before any further status call (the one poll
    # comes before the first block): the library's own report of the failed
    # write still makes the end a failure, whatever ended it. A row: name,
    # options, the signal sent once the write has failed (- for none).
    for row in "--duration:--duration 600ms:-" "--stop-after:--stop-after 600ms:-" "SIGINT::INT" "SIGTERM::TERM"; do
        IFS=: read -r name options signal <<<"$row"
        setup "a failed write on the simulated library, ended by $name" "$simulator"
        runner=(prlimit --fsize=16384)
        # shellcheck disable=SC2086
        QZSIM_RATE_HZ=$rate start --no-auto-end --poll-interval 2147483647 --json $options
        runner=()
        until_seen 'writing the data log .* failed' "$dir/err" || fail "the write did not fail"
        # (Gone already when the one poll came late and saw the end.)
        [ "$signal" = - ] || kill -"$signal" "$pid" 2>/dev/null || true
        finish
        expect_status 1
        # The last lines: Scan Ended, the failure, the record.
        last=$(tr -d '\r' <"$dir/out" | tail -n 3 | sed -E 's/.*"ended_by":("[a-z-]*").*"event":"scan-ended".*/\1/;
            s/.*"text":("[^"]*"),"time":"[^"]*","tone":"([a-z]*)".*/\1 \2/' | paste -sd'|')
        [ "$last" = '"Scan Ended" step|"Scan ended early: the device library could not write the data log" failure|"failure"' ] \
            || fail "the end is not a failure: $last"
    done

    # Under --continuous a data log that cannot be written ends the run:
    # past a file-size limit, and on a full disk.
    setup "--continuous: a file-size limit ends the run" "$simulator"
    (ulimit -f 1 && QZSIM_RATE_HZ=$rate run --continuous && echo "$status" >"$dir/status")
    status=$(cat "$dir/status" 2>/dev/null || echo none)
    expect_status 1
    [ "$(messages | grep -c 'Scan Started')" -eq 1 ] || fail "not one scan"
    setup "--continuous: a full disk ends the run" "$simulator"
    if mount -t tmpfs -o size=64k korvex-full "$dir/data" 2>/dev/null; then
        QZSIM_RATE_HZ=$rate run --continuous --max-size 8 --min-free 0
        umount "$dir/data"
        expect_status 1
        scans=$(messages | grep -c 'Scan Started' || true)
        [ "$scans" -ge 2 ] && [ "$scans" -le 12 ] || fail "$scans scans on a disk of 64 KiB"
        # The last data log is cut short, or the next one cannot be made,
        # or the free space is found short of the maximum size before.
        messages | tail -n 1 | grep -Eq 'could not write the data log|Failed to start scan|Not enough free space' \
            || fail "no failure line"
    else
        echo "SKIP: $case: cannot mount a tmpfs here" >&2
    fi
fi

# --- what each scan recorded: the data log, the space, the journal, --------
# --- markers and the command after each scan ---------------------------------

# JSON read by Python: EXPRESSION over J, the lines of standard input each
# parsed; its value printed (text as it is, else as JSON), or "INVALID: ..."
# when a line is not JSON or the expression fails.
json_of() { # EXPRESSION
    python3 -c '
import json, os, re, socket, sys
try:
    J = [json.loads(line) for line in sys.stdin.read().replace("\r", "").splitlines()]
    value = eval(sys.argv[1])
    print(value if isinstance(value, str) else json.dumps(value))
except Exception as error:
    print("INVALID: %r" % error)' "$1"
}
# The --json records of the ended scans, one a line.
records() { tr -d '\r' <"$dir/out" | grep '"event":"scan-ended"' || true; }
# The texts of the messages of --json that have the tone, one a line.
texts() { # TONE
    tr -d '\r' <"$dir/out" | grep -v '"event":"scan-ended"' | json_of "'\n'.join(m['text'] for m in J if m['tone'] == '$1')"
}

# The journal of scans, appended to by two runs at once and by a later one
# (the recorder tells no folder: the journal is where --journal says): whole
# lines, each valid JSON, none lost, on Linux and on Windows alike. Under
# Wine, whose appends of two processes at once can overwrite each other,
# the two runs take turns.
setup "the journal: two runs at once, then a third, append to one file" "$recorder"
exec 5>"$dir/out.2"
out_fd=5 err_fd=5 start --journal journal.jsonl --no-auto-end --duration 100ms --scans 4
other=$pid
out_fd='' err_fd=''
if $windows; then
    finish
    expect_status 0
fi
start --journal journal.jsonl --no-auto-end --duration 100ms --scans 4
finish
expect_status 0
if ! $windows; then
    pid=$other
    finish
    expect_status 0
fi
exec 5>&-
[ "$(tr -d '\r' <"$dir/err")" = "$no_folder" ] || fail "not the one note that no folder is known"
QZREC_AUTO_END_POLL=2 run --journal journal.jsonl
expect_status 0
[ "$(tail -c 1 "$dir/journal.jsonl" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "the journal ends inside a line"
got=$(json_of "' '.join(sorted(l['event'][0] + str(l['number']) for l in J[:16])) + ' | ' + ' '.join(l['event'][0] + str(l['number']) for l in J[16:]) + ' | ' + ' '.join(sorted(set(str(l.get('data_log', '-')) for l in J)))" <"$dir/journal.jsonl")
[ "$got" = "e1 e1 e2 e2 e3 e3 e4 e4 s1 s1 s2 s2 s3 s3 s4 s4 | s1 e1 | - None" ] || fail "the journal's lines: $got"

# The simulated library tells its folder: each scan's data log is the new
# file there, not an older one nor the scan before's, and its size in the
# record is the file's on disk; the journal is kept there by default.
setup "the simulated library's folder: each scan's new data log, its size" "$simulator"
printf 'an older file\n' >"$dir/data/older.csv"
QZSIM_RATE_HZ=$rate run --json --max-size 64 --scans 2
expect_status 0
mapfile -t logs < <(find "$dir/data" -name 'scan-*.csv' | sort)
[ ${#logs[@]} -eq 2 ] || fail "${#logs[@]} data logs, not 2"
for i in 0 1; do
    path=$(records | json_of "J[$i]['data_log']['path']")
    bytes=$(records | json_of "J[$i]['data_log']['bytes']")
    if $windows; then
        [ -n "${logs[i]:-}" ] && [ "${path##*[\\/]}" = "$(basename "${logs[i]}")" ] || fail "scan $((i + 1))'s data log is $path, not ${logs[i]:-none}"
    else
        [ -n "${logs[i]:-}" ] && [ "$path" -ef "${logs[i]}" ] || fail "scan $((i + 1))'s data log is $path, not ${logs[i]:-none}"
    fi
    [ "$bytes" = "$(stat -c %s "${logs[i]:-/}")" ] || fail "scan $((i + 1))'s data log has $bytes bytes in the record"
done
[ "$(wc -l <"$dir/data/korvex-scans.jsonl" 2>/dev/null)" = 4 ] || fail "no journal of 4 lines in the data folder"
[ ! -s "$dir/err" ] || fail "standard error is not empty"

if ! $windows; then
    # A folder of --data-folder (relative) where a file that was there
    # before grows during the scan, beside one that does not and was
    # written last: the growing one is the data log. The recorder writes
    # none itself; a writer adds to the file from 0.4 s into the scan on,
    # after the watcher's first looks.
    setup "--data-folder: the file that exists already and grows, not the idle one" "$recorder"
    mkdir "$dir/logs"
    printf 'first line\n' >"$dir/logs/grows.csv"
    printf 'idle\n' >"$dir/logs/idle.csv"
    touch -d '1 minute ago' "$dir/logs/grows.csv"
    (until_seen 'Scan Started' "$dir/out" && sleep 0.4 && for i in 1 2 3 4 5 6 7 8; do
        printf 'line %d\n' "$i" >>"$dir/logs/grows.csv"
        sleep 0.1
    done) &
    writer=$!
    run --json --no-auto-end --duration 1500ms --data-folder logs
    wait "$writer" || true
    expect_status 0
    got=$(records | json_of "J[0]['data_log']['path'] + ' ' + str(J[0]['data_log']['bytes'])")
    [ "$got" = "$dir/logs/grows.csv $(stat -c %s "$dir/logs/grows.csv")" ] || fail "the data log in the record: $got"

    # The recorder tells no folder: one note, whatever the number of scans,
    # and no data log in the records.
    setup "no folder told nor given: one note, no data log" "$recorder"
    QZREC_AUTO_END_POLL=3 run --json --scans 2
    expect_status 0
    [ "$(tr -d '\r' <"$dir/err")" = "$no_folder" ] || fail "not the one note on standard error"
    got=$(records | json_of "[r['data_log'] for r in J]")
    [ "$got" = '[null, null]' ] || fail "the records' data logs: $got"

    # A small file system for the data folder: a tmpfs of 1 MiB, mounted
    # for the run as the full-disk rows above mount theirs. A row: name, the options, the exit
    # status; a start that does not fit makes no device call after the
    # connect.
    fits='1000 KiB and no margin:--max-size 1000 --min-free 0:0'
    tight='1000 KiB and a margin of 100 KiB:--max-size 1000 --min-free 100K --scans 2:1'
    margin='no automatic end and a margin of 2 MiB:--no-auto-end --min-free 2M:1'
    for row in "$fits" "$tight" "$margin"; do
        IFS=: read -r name options expected <<<"$row"
        setup "a start on 1 MiB free, $name" "$recorder"
        if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m korvex-small "$dir/data"; then
            # shellcheck disable=SC2086
            QZREC_AUTO_END_POLL=3 run --data-folder data $options
            umount "$dir/data"
        else
            echo "NOTE: $case: not root, so no tmpfs: --min-free 1T instead" >&2
            [ "$expected" -eq 0 ] && continue
            QZREC_AUTO_END_POLL=3 run --data-folder data --min-free 1T
        fi
        expect_status "$expected"
        if [ "$expected" -eq 0 ]; then
            expect_calls "EX_Connect 0
$(scan 1000 3)"
            continue
        fi
        expect_calls "EX_Connect 0"
        case $options in
        --max*) reason="the data log may grow to 1000 KiB (MaxFilesize) and 100 KiB" ;;
        *) reason="2.0 MiB" ;;
        esac
        [ "$(id -u)" -eq 0 ] || reason="*"
        # shellcheck disable=SC2053
        [[ "$(messages | tail -n 1)" == "Not enough free space for a scan in $dir/data: 1.0 MiB free, but $reason is to stay free (--min-free)" ]] \
            || [[ "$(id -u)" -ne 0 && "$(messages | tail -n 1)" == "Not enough free space for a scan in $dir/data: "* ]] \
            || fail "the refusal: $(messages | tail -n 1)"
    done

    # The simulated library makes its folder at its first scan: until then
    # the free space is that of the folder above, and the start is judged
    # by it; the folder is not said to be unreadable.
    setup "a start on the simulated library before its folder is made" "$simulator"
    rmdir "$dir/data"
    QZSIM_RATE_HZ=$rate run --min-free 1000T
    expect_status 1
    [[ "$(messages | tail -n 1)" == "Not enough free space for a scan in $dir/data: "*" free, but the data log may grow to 4.9 MiB (MaxFilesize) and 1000 TiB is to stay free (--min-free)" ]] \
        || fail "the refusal: $(messages | tail -n 1)"
    [ ! -e "$dir/data" ] || fail "the scan was started"
    [ ! -s "$dir/err" ] || fail "standard error is not empty"

    # Free space that falls below --min-free during a scan: one warning,
    # the scan goes on to its end, and --continuous starts no further scan.
    # The scan writes about 1.3 MiB a second on a tmpfs of 4 MiB that is to
    # keep 3 MiB free (as non-root: on the folder's own file system, with a
    # margin of 1 MiB below its free space).
    setup "free space below --min-free during a scan" "$simulator"
    small=false
    if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=4m korvex-small "$dir/data"; then
        small=true
        margin=3M
    else
        echo "NOTE: $case: not root, so no tmpfs: a margin 1 MiB below the free space of $dir/data" >&2
        margin=$(($(df -B1 --output=avail "$dir/data" | tail -n 1) - 1048576))
    fi
    QZSIM_RATE_HZ=$rate run --json --continuous --no-auto-end --duration 1500ms --min-free "$margin"
    ! $small || umount "$dir/data"
    expect_status 1
    warnings=$(texts failure)
    [ "$(grep -c . <<<"$warnings")" -eq 1 ] && [[ $warnings == "Free space in $dir/data is down to "*", below the "*" that is to stay free (--min-free)" ]] \
        || fail "not one warning of low space: $warnings"
    got=$(records | json_of "[r['ended_by'] for r in J]")
    [ "$got" = '["duration"]' ] || fail "the scans ended by: $got"

    # A data log that stops growing (the simulated library's stall), one
    # that never appears (the recorder writes none), and one that grows: a
    # warning once for the first two, the scan going on to its duration. A
    # row: name, library, options, QZSIM_STALL_AFTER_MS, the warning.
    stalled='a stalled data log:simulator::300:The data log has not grown for 0.6 s: @ (the scan goes on)'
    missing='no data log:recorder:--data-folder data::No data log has appeared in @ in 0.6 s (the scan goes on)'
    grows='a data log that grows:simulator:::'
    for row in "$stalled" "$missing" "$grows"; do
        IFS=: read -r name library options stall warning <<<"$row"
        setup "--stall-warning 600ms: $name" "$([ "$library" = simulator ] && echo "$simulator" || echo "$recorder")"
        # shellcheck disable=SC2086
        QZSIM_RATE_HZ=$rate QZSIM_STALL_AFTER_MS=$stall run --json --no-auto-end --duration 1500ms --stall-warning 600ms $options
        expect_status 0
        where=$dir/data
        [ "$library" = recorder ] || where=$(records | json_of "J[0]['data_log']['path']")
        [ "$(texts failure)" = "${warning/@/$where}" ] || fail "the warnings: $(texts failure | paste -sd'|')"
        got=$(records | json_of "[r['ended_by'] for r in J]")
        [ "$got" = '["duration"]' ] || fail "the scan ended by: $got"
    done

    # The journal's lines of two scans, with every field, in UTC with the
    # local offset beside; the data log's path and size as on disk.
    setup "the journal's lines of two scans" "$simulator"
    QZSIM_RATE_HZ=$rate QZSIM_DEVICE_ID=7 TZ=IST-5:30 run --max-size 16 --duration 1h --scans 2
    expect_status 0
    mapfile -t logs < <(find "$dir/data" -name 'scan-*.csv' | sort)
    version=$("$dir/$(basename "$program")" --version | cut -d' ' -f2)
    got=$(json_of "[
        (l['event'], l['number'], sorted(l),
         bool(re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00', l['started'])),
         l['local_offset'], l['device_id'], l['host'] == socket.gethostname(), l['version'] == '$version',
         dict(sorted(l['settings'].items())),
         l.get('ended_by'), l.get('reason'), l.get('markers'),
         bool(re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00', l.get('ended', ''))) or 'ended' not in l,
         l.get('data_log') and [os.path.samefile(l['data_log']['path'], ['${logs[0]:-}', '${logs[1]:-}'][l['number'] - 1]),
                                l['data_log']['bytes'] == os.path.getsize(l['data_log']['path'])])
        for l in J] + [J[0]['started'] == J[1]['started'] and J[2]['started'] == J[3]['started'] <= J[3]['ended']]" \
        <"$dir/data/korvex-scans.jsonl")
    start_keys='["device_id", "event", "host", "local_offset", "number", "settings", "started", "version"]'
    end_keys='["data_log", "device_id", "ended", "ended_by", "event", "host", "local_offset", "markers", "number", "reason", "settings", "started", "version"]'
    settings='{"auto_end": true, "duration_ms": 3600000, "max_size_kib": 16}'
    fields() { # EVENT NUMBER
        if [ "$1" = start ]; then
            echo "[\"start\", $2, $start_keys, true, \"+05:30\", 7, true, true, $settings, null, null, null, true, null]"
        else
            echo "[\"end\", $2, $end_keys, true, \"+05:30\", 7, true, true, $settings, \"auto-end\", \"the device library ended it by itself\", [], true, [true, true]]"
        fi
    }
    [ "$got" = "[$(fields start 1), $(fields end 1), $(fields start 2), $(fields end 2), true]" ] || fail "the journal: $got"

    # Killed during a scan: the journal holds the run before's lines and the
    # start line of the killed scan, each whole and valid JSON.
    setup "the journal after SIGKILL during a scan" "$simulator"
    QZSIM_RATE_HZ=$rate run --max-size 16
    expect_status 0
    QZSIM_RATE_HZ=$rate start --no-auto-end
    until_seen 'Scan Started' "$dir/out" || fail "the scan did not start"
    sleep 0.3
    kill -KILL "$pid"
    { finish; } 2>/dev/null # (not bash's report of the kill)
    expect_status 137
    [ "$(tail -c 1 "$dir/data/korvex-scans.jsonl" | od -An -tx1 | tr -d ' ')" = 0a ] || fail "the journal ends inside a line"
    got=$(json_of "[(l['event'], l['number']) for l in J]" <"$dir/data/korvex-scans.jsonl")
    [ "$got" = '[["start", 1], ["end", 1], ["start", 1]]' ] || fail "the journal's lines: $got"

    # Markers from standard input, through a pipe, once the scan runs: in
    # order in the record and the journal, their times increasing; an empty
    # line is none, and a text is quoted as JSON.
    setup "--markers-from-stdin through a pipe" "$simulator"
    exec 6< <(
        until_seen 'Scan Started' "$dir/out"
        for text in 'first' 'second, ä' '' 'third "quoted" \n'; do
            printf '%s\n' "$text"
            sleep 0.2
        done
    )
    QZSIM_RATE_HZ=$rate in_fd=6 start --json --no-auto-end --duration 1500ms --markers-from-stdin
    exec 6<&-
    finish
    expect_status 0
    expected='["first", "second, ä", "third \"quoted\" \\n"] true'
    check="[m['text'] for m in J[-1]['markers']], all(0 < a['at_ms'] < b['at_ms'] < 1500 for a, b in zip(J[-1]['markers'], J[-1]['markers'][1:]))"
    got=$(records | json_of "' '.join(json.dumps(v, ensure_ascii=False) for v in ($check))")
    [ "$got" = "$expected" ] || fail "the record's markers: $got"
    got=$(json_of "' '.join(json.dumps(v, ensure_ascii=False) for v in ($check))" <"$dir/data/korvex-scans.jsonl")
    [ "$got" = "$expected" ] || fail "the journal's markers: $got"
    got=$(json_of "[m['at_ms'] for m in J[-1]['markers']]" <"$dir/data/korvex-scans.jsonl")
    [ "$(records | json_of "[m['at_ms'] for m in J[0]['markers']]")" = "$got" ] || fail "the record's times are not the journal's"

    # A command that outlasts --on-scan-end-wait: the run says that it
    # waits, and ends after the wait, leaving the command running; the one
    # queued behind it is not run.
    setup "--on-scan-end: a command slower than --on-scan-end-wait" "$recorder"
    begun=$(date +%s%N)
    QZREC_AUTO_END_POLL=3 run --scans 2 --on-scan-end 'echo $$ >slow.pid; exec sleep 10' --on-scan-end-wait 1s
    took=$((($(date +%s%N) - begun) / 1000000))
    expect_status 0
    [ "$took" -ge 1000 ] && [ "$took" -lt 4000 ] || fail "the run ended after $took ms"
    [ "$(grep -v "^$no_folder\$" "$dir/err")" = "korvex-scan: waiting up to 1 s for the --on-scan-end command after scan 1
korvex-scan: the --on-scan-end command after scan 1 still runs after 1 s; it is left running
korvex-scan: the --on-scan-end command after scan 2 was not run" ] || fail "the notes on standard error"
    if [ -s "$dir/slow.pid" ] && kill -0 "$(cat "$dir/slow.pid")" 2>/dev/null; then
        kill "$(cat "$dir/slow.pid")"
    else
        fail "the command does not run on"
    fi
fi

# A command after each scan that fails after the first and succeeds after
# the second: a warning with its status, then a step; its output goes to
# standard error; the scan's variables reach it. Through /bin/sh, or
# through cmd.exe on Windows.
setup "--on-scan-end: a failing command, then one that succeeds; its variables" "$simulator"
if $windows; then
    command='>env.%KORVEX_SCAN_NUMBER% set KORVEX_& echo said by the command& if %KORVEX_SCAN_NUMBER%==1 exit 3'
else
    command='env | grep ^KORVEX_ >env.$KORVEX_SCAN_NUMBER; echo said by the command; [ $KORVEX_SCAN_NUMBER != 1 ] || exit 3'
fi
QZSIM_RATE_HZ=$rate run --json --max-size 16 --scans 2 --on-scan-end "$command"
expect_status 0
[ "$(texts failure)" = "The --on-scan-end command after scan 1 failed with exit status 3" ] || fail "the warnings: $(texts failure | paste -sd'|')"
texts step | grep -qx "The --on-scan-end command after scan 2 exited with status 0" || fail "no step for the second command"
[ "$(grep -c 'said by the command' "$dir/err")" -eq 2 ] && ! grep -q 'said by the command' "$dir/out" \
    || fail "the command's output is not on standard error alone"
for number in 1 2; do
    log=$(records | json_of "J[$number - 1]['data_log']['path']")
    journal=$(tr -d '\r' <"$dir/env.$number" 2>/dev/null | sed -n 's/^KORVEX_JOURNAL=//p')
    # The scan's four, whatever else of KORVEX_ the tests' own environment holds.
    got=$(tr -d '\r' <"$dir/env.$number" 2>/dev/null | grep -E '^KORVEX_(DATA_LOG|ENDED_BY|JOURNAL|SCAN_NUMBER)=' \
        | LC_ALL=C sort | sed 's/^KORVEX_JOURNAL=.*/KORVEX_JOURNAL=(journal)/' | paste -sd'|')
    [ "$got" = "KORVEX_DATA_LOG=$log|KORVEX_ENDED_BY=auto-end|KORVEX_JOURNAL=(journal)|KORVEX_SCAN_NUMBER=$number" ] \
        || fail "the variables of command $number: $got"
    [[ $journal == *korvex-scans.jsonl ]] || fail "KORVEX_JOURNAL is $journal"
    $windows || [ "$journal" -ef "$dir/data/korvex-scans.jsonl" ] || fail "KORVEX_JOURNAL is $journal"
    $windows || [ "$log" -ef "$(find "$dir/data" -name 'scan-*.csv' | sort | sed -n "${number}p")" ] || fail "KORVEX_DATA_LOG is $log"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failed of $count cases" >&2
    exit 1
fi
echo "cli: $count cases pass"
