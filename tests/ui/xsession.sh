# Helpers for driving the real panel under a private Xvfb display with real
# X input (xdotool), reading it back from screenshots (ImageMagick) and the
# clipboard (xclip). Sourced by the scripts beside it and by
# scripts/stages/50-package.sh.
#
#   xs_begin                    temp folder, cleanup trap, tools check
#   xs_start_display            a fresh Xvfb on a free display number
#   xs_start_panel PROGRAM      starts it (settings from QZSIM_* already
#                               exported) and waits for its window
#   xs_click X Y                a left click at window-relative pixels
#   xs_keys KEY...              key presses (xdotool names) to the window
#   xs_type TEXT                typing
#   xs_shot NAME                screenshot of the window -> $XS_TMP/NAME.png
#   xs_darkest, xs_lightest, xs_count   pixels of a region of a screenshot
#   xs_log_text                 the message log, copied as a person would
#   xs_loaded_library           the device library file the panel mapped
#   xs_check_data_log FILE RATE a whole data log of the simulated library
#   xs_wait_exit SECONDS        waits for the panel to exit; sets XS_STATUS
#   xs_until SECONDS CMD...     retries CMD until it succeeds
#   xs_fail MESSAGE             reports and exits non-zero
# Geometry: the window's client area is 319x250; every control's place is
# its layout in twips divided by 15.

XS_TOOLS=(Xvfb:xvfb xdotool:xdotool import:imagemagick convert:imagemagick xclip:xclip xprop:x11-utils)

xs_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

xs_step() {
    echo "-- [${SECONDS}s] $*"
}

xs_cleanup() {
    local status=$?
    if [ -n "${XS_PANEL_PID:-}" ] && kill -0 "$XS_PANEL_PID" 2>/dev/null; then
        kill "$XS_PANEL_PID" 2>/dev/null || true
        wait "$XS_PANEL_PID" 2>/dev/null || true
    fi
    if [ -n "${XS_XVFB_PID:-}" ]; then
        kill "$XS_XVFB_PID" 2>/dev/null || true
        wait "$XS_XVFB_PID" 2>/dev/null || true
    fi
    if [ "$status" -ne 0 ] && [ -n "${XS_TMP:-}" ]; then
        # Keep the screenshots and logs of a failed run to look at.
        local kept="${TMPDIR:-/tmp}/korvex-ui-failed.$$"
        rm -rf "$kept" && cp -r "$XS_TMP" "$kept" 2>/dev/null \
            && echo "screenshots and logs kept in $kept" >&2
    fi
    [ -n "${XS_TMP:-}" ] && rm -rf "$XS_TMP"
    for hook in "${XS_CLEANUP_HOOKS[@]}"; do
        "$hook" || true
    done
    return "$status"
}

xs_begin() {
    local tool missing=()
    for tool in "${XS_TOOLS[@]}"; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
    done
    [ ${#missing[@]} -eq 0 ] || xs_fail "missing tools; install the packages: ${missing[*]}"
    XS_TMP="$(mktemp -d "${TMPDIR:-/tmp}/korvex-ui.XXXXXX")"
    XS_CLEANUP_HOOKS=()
    trap xs_cleanup EXIT
    trap 'exit 130' INT TERM
    # The panel gets a home, runtime folder and data folder of its own.
    mkdir -p "$XS_TMP/home" "$XS_TMP/data"
    mkdir -m 0700 "$XS_TMP/runtime"
}

# Retries "$@" every 0.1 s until it succeeds or SECONDS have passed.
xs_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

xs_start_display() {
    # -displayfd: Xvfb picks a free display number itself and writes it
    # here once it accepts connections.
    local fifo="$XS_TMP/displayfd"
    : >"$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$fifo" >"$XS_TMP/xvfb.log" 2>&1 &
    XS_XVFB_PID=$!
    xs_until 20 grep -q '[0-9]' "$fifo" || {
        cat "$XS_TMP/xvfb.log" >&2
        xs_fail "Xvfb did not start"
    }
    export DISPLAY=":$(tr -dc 0-9 <"$fifo")"
    unset WAYLAND_DISPLAY XAUTHORITY
}

# Under a sanitized build (scripts/stages/20-sanitizers.sh) the panel runs
# on xcb, where X11's own libraries meet the sanitizers too: their reports,
# listed in x11-*.supp beside this file, are added to the run's own
# suppressions. A sanitizer keeps one suppressions file, so the lists are
# joined into one.
xs_sanitizer_options() {
    local extra=$2 options=${!1:-} current joined
    current=$(sed -n 's/.*\(^\|:\)suppressions=\([^:]*\).*/\2/p' <<<"$options")
    joined="$XS_TMP/$(basename "$extra")"
    { [ -z "$current" ] || cat "$current"; cat "$extra"; } >"$joined"
    printf '%s' "${options:+$options:}suppressions=$joined"
}

xs_start_panel() {
    local program=$1 here
    shift
    here="$(dirname "${BASH_SOURCE[0]}")"
    ASAN_OPTIONS="$(xs_sanitizer_options ASAN_OPTIONS "$here/x11-asan.supp"):fast_unwind_on_malloc=0" \
    LSAN_OPTIONS="$(xs_sanitizer_options LSAN_OPTIONS "$here/x11-lsan.supp")" \
    HOME="$XS_TMP/home" XDG_RUNTIME_DIR="$XS_TMP/runtime" QT_QPA_PLATFORM=xcb \
        "$program" "$@" >"$XS_TMP/panel.log" 2>&1 &
    XS_PANEL_PID=$!
    XS_WINDOW="$(timeout 20 xdotool search --sync --onlyvisible --name '^ Main$' | head -n 1)" \
        || true
    [ -n "$XS_WINDOW" ] || {
        cat "$XS_TMP/panel.log" >&2
        xs_fail "the window \" Main\" did not appear within 20 s"
    }
    local size
    size="$(xdotool getwindowgeometry "$XS_WINDOW" | awk '/Geometry:/ {print $2}')"
    [ "$size" = 319x250 ] || xs_fail "the window is $size, not 319x250"
}

xs_click() {
    xdotool mousemove --window "$XS_WINDOW" "$1" "$2" click 1
}

# Keys go to the window that has the X input focus; give it to the panel.
xs_keys() {
    xdotool windowfocus --sync "$XS_WINDOW"
    xdotool key --clearmodifiers "$@"
}

xs_type() {
    xdotool windowfocus --sync "$XS_WINDOW"
    xdotool type --delay 20 "$1"
}

xs_shot() {
    import -window "$XS_WINDOW" "$XS_TMP/$1.png"
}

# Darkest grey level (0-255) in a region WxH+X+Y of a screenshot.
xs_darkest() {
    convert "$XS_TMP/$1.png" -crop "$2" +repage -colorspace Gray \
        -format '%[fx:int(255*minima+0.5)]' info:
}

# Lightest grey level (0-255) in a region.
xs_lightest() {
    convert "$XS_TMP/$1.png" -crop "$2" +repage -colorspace Gray \
        -format '%[fx:int(255*maxima+0.5)]' info:
}

# How many pixels of a region match an fx condition on r, g, b (0-1).
xs_count() {
    convert "$XS_TMP/$1.png" -crop "$2" +repage -fx "$3" \
        -format '%[fx:int(mean*w*h+0.5)]' info:
}

# The message log's text, as a person copies it: click into the log,
# select all, copy, and read the clipboard. A click then clears the
# selection again.
xs_log_text() {
    xs_click 150 40
    xs_keys ctrl+a ctrl+c
    timeout 5 xclip -o -selection clipboard
    xs_click 150 40 >/dev/null
}

# True once the log holds LINE as a whole line COUNT times (default once).
xs_log_has() {
    local line=$1 count=${2:-1}
    [ "$(xs_log_text | grep -cxF -- "$line")" -ge "$count" ]
}

xs_wait_exit() {
    local seconds=$1
    xs_until "$seconds" xs_exited || xs_fail "the panel did not exit within $seconds s"
    XS_STATUS=0
    wait "$XS_PANEL_PID" || XS_STATUS=$?
    XS_PANEL_PID=
}

xs_exited() {
    local state
    state="$(awk '{print $3}' "/proc/$XS_PANEL_PID/stat" 2>/dev/null)" || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

# The path of the device library the panel has loaded, from its memory map.
xs_loaded_library() {
    awk '$6 ~ /\/libQZ_USB2k\.so$/ {print $6; exit}' "/proc/$XS_PANEL_PID/maps"
}

xs_has_loaded_library() {
    [ -n "$(xs_loaded_library)" ]
}

# Fails unless FILE is a whole data log of the simulated library: its
# header, then one whole line per sample set, at least one, counted from 0
# at RATE sample sets a second (the time column), and a line end at the end.
xs_check_data_log() { # FILE RATE
    local file=$1 rate=$2 bad
    local header='elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V'
    [ "$(head -n 1 "$file")" = "$header" ] || xs_fail "$file: the header is $(head -n 1 "$file")"
    [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] || xs_fail "$file: ends inside a line"
    bad=$(tail -n +2 "$file" | grep -Evc '^[0-9]+\.[0-9]{6}(,-?[0-9]+\.[0-9]{4}){8}$' || true)
    [ "$bad" -eq 0 ] || xs_fail "$file: $bad lines are not whole sample sets"
    awk -F, -v rate="$rate" 'NR > 1 {
            expect = (NR - 2) / rate
            if ($1 - expect > 5e-7 || expect - $1 > 5e-7) {
                printf "line %d has time %s, expected %.6f\n", NR, $1, expect; exit 1
            }
        }
        END { if (NR < 2) { print "no sample sets"; exit 1 } }' "$file" \
        || xs_fail "$file: the sample sets do not follow one another"
}

# Connects the running panel, checks it loaded the device library from
# EXPECTED-LIBRARY, and leaves with Alt+X, which must end it with status 0.
xs_connect_and_exit() { # EXPECTED-LIBRARY
    xs_click 92 105
    xs_until 10 xs_log_has "Connected to: 1" || xs_fail "not connected; the log reads: $(xs_log_text)"
    [ "$(xs_loaded_library)" = "$1" ] \
        || xs_fail "the device library was loaded from $(xs_loaded_library), not $1"
    xs_keys alt+x
    xs_wait_exit 10
    [ "$XS_STATUS" -eq 0 ] || xs_fail "the panel exited with status $XS_STATUS"
}
