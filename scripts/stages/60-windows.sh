#!/usr/bin/env bash
# The Windows build, tested under Wine: both bitnesses built with
# scripts/build-windows.sh (tests included), then each build's CTest suite
# run through Wine (CMAKE_CROSSCOMPILING_EMULATOR) on an Xvfb display of the
# stage's own. The window's test runs at 96 and at 144 DPI, each in a fresh
# Wine prefix under build-win/wine/. The real-window test of the 32-bit
# build leaves docs/screenshot-windows.png. The downloads of each build, the
# portable zip and the installer, are the ones build-windows.sh made into
# build-win/<arch>/packages/ from this run's build; each suite installs,
# runs and removes them in the 96-DPI prefix (win32.distribution). Its own
# test that makes them (win32.packages, the fixture "packages") is left out
# here, so they are made once.
#
#     bash scripts/stages/60-windows.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$KORVEX_ROOT/tests/ui/xsession.sh"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Wine's 32-bit half is a package of the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    as_root apt-get update
fi
KORVEX_PACKAGES=(wine wine32 wine64 xvfb xauth xdotool imagemagick xclip x11-utils)
korvex_install_only "${KORVEX_PACKAGES[@]}"

werror=OFF
[ "${CI:-}" = true ] && werror=ON

xs_begin
xs_start_display
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefixes="$KORVEX_ROOT/build-win/wine"
rm -rf "$prefixes"
mkdir -p "$prefixes"

stop_wine() {
    local prefix
    for prefix in "$prefixes"/dpi*; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
    done
    return 0
}
XS_CLEANUP_HOOKS+=(stop_wine)

# A fresh prefix at a DPI: crashes reported on the console rather than in a
# dialog box that nobody closes, and the tests' windows left unmanaged (no
# window manager runs here; Wine would wait for one at every window's end).
# The real program's window stays managed, so its X window is its client
# area, as on the Linux display.
make_prefix() { # FOLDER DPI
    local reg=(wine reg add)
    export WINEPREFIX=$1
    wineboot -i >/dev/null 2>&1
    "${reg[@]}" 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2" /f >/dev/null
    "${reg[@]}" 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
    for program in tst_window.exe tst_scenarios.exe; do
        "${reg[@]}" "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null
    done
    wineserver -w
}

xs_step "Wine prefixes at 96 and 144 DPI, beside the build"
make_prefix "$prefixes/dpi96" 96 &
prefix96=$!
make_prefix "$prefixes/dpi144" 144 &
prefix144=$!

xs_step "Both builds, with their tests and their downloads"
# Only this run's downloads in packages/.
rm -rf "$KORVEX_ROOT/build-win/i686/packages" "$KORVEX_ROOT/build-win/x86_64/packages"
bash "$KORVEX_ROOT/scripts/build-windows.sh" -DKORVEX_BUILD_TESTS=ON -DKORVEX_WERROR=$werror \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)" -DKORVEX_WINEPREFIX_HIDPI="$prefixes/dpi144"
wait "$prefix96" || xs_fail "the Wine prefix at 96 DPI could not be made"
wait "$prefix144" || xs_fail "the Wine prefix at 144 DPI could not be made"

# One server per prefix for the whole run, with Wine's own background
# programs (services.exe and the rest) started now: started by the first
# test instead, they would keep that test's output open, and CTest would
# wait for them until its time-out.
for prefix in "$prefixes/dpi96" "$prefixes/dpi144"; do
    WINEPREFIX=$prefix wineserver -p
    WINEPREFIX=$prefix wine cmd /c exit </dev/null >/dev/null 2>&1
done
export WINEPREFIX="$prefixes/dpi96" KORVEX_EXPECT_DPI=96

xs_step "The Windows downloads, made from this run's build"
downloads=()
for arch in i686 x86_64; do
    for file in "$KORVEX_ROOT/build-win/$arch/packages"/korvex-panel-*-win{32,64}.{zip,exe}; do
        [ ! -f "$file" ] || downloads+=("$file")
        [ ! -f "$file" ] || [ "$file" -nt "$KORVEX_ROOT/build-win/$arch/bin/korvex-panel.exe" ] \
            || xs_fail "$file is older than the program it holds"
    done
done
[ ${#downloads[@]} -eq 4 ] || xs_fail "not the 4 downloads but: ${downloads[*]}"
ls -l "${downloads[@]}"

status=0
for arch in i686 x86_64; do
    xs_step "The $arch build's tests under Wine"
    screenshot=
    [ "$arch" = i686 ] && screenshot="$KORVEX_ROOT/docs/screenshot-windows.png"
    KORVEX_WIN_SCREENSHOT=$screenshot ctest --test-dir "$KORVEX_ROOT/build-win/$arch" --output-on-failure \
        -j "$(nproc)" --timeout 300 -E '^win32\.packages$' -FS '^packages$' || status=1
done
[ "$status" -eq 0 ] || xs_fail "Windows tests failed"
echo "60-windows: both builds pass their tests under Wine"
