#!/usr/bin/env bash
# The Windows downloads of one bitness under Wine, used as a lab rolls them
# out: the installer run silently (/S), the installed panel started from its
# Start-menu entry and connected on the simulated DLL, the uninstaller run
# silently, with nothing of the installation left behind; again with the
# maker's DLL copied in over the simulated one, which an update and the
# uninstaller leave in place; last the portable zip, unpacked into a folder
# whose path holds spaces and non-ASCII letters and run from there.
#
#   distribution.sh INSTALLER.exe PACKAGE.zip MAKER.dll
#
# MAKER.dll stands in for the maker's QZ_USB2k.dll: any DLL other than the
# simulated one. Runs in the Wine prefix of WINEPREFIX on the X display of
# DISPLAY (a fresh Xvfb when DISPLAY is unset).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../ui/xsession.sh"

[ $# -eq 3 ] || { echo "usage: $0 INSTALLER.exe PACKAGE.zip MAKER.dll" >&2; exit 2; }
installer=$1 zip=$2 maker=$3
for file in "$installer" "$zip" "$maker"; do
    [ -f "$file" ] || xs_fail "no file at $file"
done
# korvex-panel-<version>-win32.zip or -win64.zip, and the installer beside it.
package=$(basename "$zip" .zip)
[[ $package =~ ^korvex-panel-([0-9]+\.[0-9]+\.[0-9]+)-win(32|64)$ ]] || xs_fail "$zip is not korvex-panel-<version>-win32/64.zip"
version=${BASH_REMATCH[1]} bits=${BASH_REMATCH[2]}
[ "$(basename "$installer")" = "$package.exe" ] || xs_fail "the installer $installer is not named $package.exe"

xs_begin
[ -n "${DISPLAY:-}" ] || xs_start_display
# A panel started through its shortcut is no child of this script's.
panel_pid=
stop_panel() { [ -z "$panel_pid" ] || kill "$panel_pid" 2>/dev/null || true; }
XS_CLEANUP_HOOKS+=(stop_panel)
# Wine's own menu entries on the Linux desktop stay out of the way.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"
export QZSIM_CONNECT_MS=300 QZSIM_ATTACHED=1 QZSIM_DATA_DIR
QZSIM_DATA_DIR="Z:${XS_TMP//\//\\}\\data"
drive_c="${WINEPREFIX:-$HOME/.wine}/drive_c"

# The Machine field of a PE file's header: 014c (i386) or 8664 (x86-64).
pe_machine() {
    local at
    at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}

if [ "$bits" = 64 ]; then
    machine=8664 program_files='Program Files' view=/reg:64
else
    machine=014c program_files='Program Files (x86)' view=/reg:32
fi
windows_dir="C:\\$program_files\\korvex-panel"
install_dir="$drive_c/$program_files/korvex-panel"
start_menu='ProgramData/Microsoft/Windows/Start Menu/Programs'
shortcut="$start_menu/korvex-panel ($bits-bit).lnk"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\korvex-panel-win$bits"

# The zip's content, for comparing with what the installer puts down.
unzip -q "$zip" -d "$XS_TMP/zip"
package_files=$(cd "$XS_TMP/zip" && find . -type f -printf '%P\n' | sort)
expected_files=$(printf '%s\n' "$package/LICENSE.txt" "$package/QZ_USB2k.dll" "$package/README.txt" \
    "$package/SERVICE.txt" "$package/korvex-panel.exe" "$package/korvex-scan.exe")
[ "$package_files" = "$expected_files" ] || xs_fail "the zip holds [$(tr '\n' ' ' <<<"$package_files")]"
for file in korvex-panel.exe korvex-scan.exe QZ_USB2k.dll; do
    [ "$(pe_machine "$XS_TMP/zip/$package/$file")" = "$machine" ] || xs_fail "$package/$file is not $bits-bit"
done
# Every line ends in CR LF: no LF without its CR, and the last line ends too.
crlf_text() { # FILE
    [ "$(grep -c $'[^\r]$\|^$' "$1")" -eq 0 ] && [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' ')" = 0d0a ]
}
for file in README.txt SERVICE.txt LICENSE.txt; do
    crlf_text "$XS_TMP/zip/$package/$file" || xs_fail "$package/$file does not end its lines in CR LF"
done
# SERVICE.txt is the service's documentation, which README.txt points to.
grep -qF 'SERVICE.txt' "$XS_TMP/zip/$package/README.txt" || xs_fail "README.txt does not point to SERVICE.txt"
tr -d '\r' <"$XS_TMP/zip/$package/SERVICE.txt" | cmp -s - "$(dirname "${BASH_SOURCE[0]}")/../../docs/service.md" \
    || xs_fail "$package/SERVICE.txt is not docs/service.md"
cmp -s "$maker" "$XS_TMP/zip/$package/QZ_USB2k.dll" && xs_fail "the stand-in of the maker's DLL is the simulated one"
# The installer shows the program's icon, at each of its sizes.
icon_sizes() { # PE-FILE
    wrestool -x --type=14 "$1" >"$XS_TMP/icon.ico" 2>/dev/null || true
    icotool -l "$XS_TMP/icon.ico" 2>/dev/null | grep -o -- '--width=.*' | sort || true
}
program_icon=$(icon_sizes "$XS_TMP/zip/$package/korvex-panel.exe")
installer_icon=$(icon_sizes "$installer")
if [ -z "$program_icon" ] || [ "$installer_icon" != "$program_icon" ]; then
    xs_fail "the installer's icon [$installer_icon] is not the program's [$program_icon]"
fi

# What the installer may change: Program Files and the Start menus, each
# entry with its type.
trees() {
    local roots=() root
    for root in "Program Files" "Program Files (x86)" "ProgramData/Microsoft/Windows/Start Menu" \
        users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"; do
        [ ! -d "$drive_c/$root" ] || roots+=("$root")
    done
    (cd "$drive_c" && find "${roots[@]}" -printf '%p %y\n' | sort)
}
# The uninstall entry's values as "Name=Value" lines; none when it is gone.
uninstall_entry() {
    wine reg query "$key" $view </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^ \{4\}\([A-Za-z]*\) \{4\}REG_[A-Z_]* \{4\}\(.*\)$/\1=\2/p' || true
}
install() {
    local status=0
    wine "$installer" /S </dev/null >"$XS_TMP/install.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || {
        cat "$XS_TMP/install.log" >&2
        xs_fail "the installer exited with status $status"
    }
}
# The uninstaller copies itself elsewhere and returns at once. The copy's
# last steps remove Uninstall.exe and then the folder, unless something is
# left in it.
uninstalled() {
    [ ! -e "$install_dir/Uninstall.exe" ] && { [ ! -e "$install_dir" ] || [ -n "$(ls -A "$install_dir")" ]; }
}
uninstall() {
    wine "$install_dir/Uninstall.exe" /S </dev/null >"$XS_TMP/uninstall.log" 2>&1 || xs_fail "the uninstaller did not start"
    xs_until 60 uninstalled || xs_fail "the uninstaller did not finish within 60 s"
}

# Whether process PID has ended (a zombie has).
ended() { # PID
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

# The panel of EXE's folder, started by START-COMMAND...: its window seen,
# Connect pressed, the DLL beside EXE loaded, Alt+X. The exit status must be
# 0 when START-COMMAND's process is the panel's; "wine start" hands a
# shortcut on and ends at once.
run_and_connect() { # EXE START-COMMAND...
    local dll
    dll="$(cd "$(dirname "$1")" && pwd -P)/QZ_USB2k.dll"
    shift
    "$@" </dev/null >"$XS_TMP/panel.log" 2>&1 &
    XS_PANEL_PID=$!
    XS_WINDOW="$(timeout 60 xdotool search --sync --onlyvisible --name '^ Main$' | head -n 1)" || true
    [ -n "$XS_WINDOW" ] || {
        cat "$XS_TMP/panel.log" >&2
        xs_fail "the window \" Main\" did not appear within 60 s"
    }
    panel_pid=$(xdotool getwindowpid "$XS_WINDOW")
    xs_click 92 105
    connected() {
        xs_click 150 40
        xs_keys ctrl+Home ctrl+shift+End ctrl+c
        sleep 0.2
        timeout 5 xclip -o -selection clipboard | tr -d '\r' | grep -qxF "Connected to: 1"
    }
    xs_until 20 connected || xs_fail "not connected on the simulated DLL"
    # The path of the mapped DLL: from the sixth field of its line on.
    loaded=$(sed -n 's|^\([^ ]* \)\{5\} *\(/.*/QZ_USB2k\.dll\)$|\2|p' "/proc/$panel_pid/maps" | head -n 1)
    [ "$loaded" = "$dll" ] || xs_fail "the device library was loaded from \"$loaded\", not $dll"
    xs_keys alt+x
    xs_until 20 ended "$panel_pid" || xs_fail "the panel did not exit within 20 s"
    xs_wait_exit 20
    [ "$panel_pid" != "$XS_PANEL_PID" ] || [ "$XS_STATUS" -eq 0 ] || xs_fail "the panel exited with status $XS_STATUS"
}

xs_step "win$bits: the installer, silently"
before=$(trees)
[ -z "$(uninstall_entry)" ] || xs_fail "korvex-panel-win$bits is installed already"
install
added=$(comm -13 <(echo "$before") <(trees))
expected_added=$(
    printf '%s\n' "$program_files/korvex-panel d" "$shortcut f"
    for file in LICENSE.txt QZ_USB2k.dll README.txt SERVICE.txt Uninstall.exe korvex-panel.exe korvex-scan.exe; do
        echo "$program_files/korvex-panel/$file f"
    done | LC_ALL=C sort
)
[ "$(LC_ALL=C sort <<<"$added")" = "$(LC_ALL=C sort <<<"$expected_added")" ] \
    || xs_fail "the installer added [$added], not [$expected_added]"
for file in LICENSE.txt QZ_USB2k.dll README.txt SERVICE.txt korvex-panel.exe korvex-scan.exe; do
    cmp -s "$install_dir/$file" "$XS_TMP/zip/$package/$file" || xs_fail "the installed $file is not the zip's"
done
entry=$(uninstall_entry)
for value in "DisplayName=korvex-panel $version ($bits-bit)" "DisplayVersion=$version" \
    "Publisher=The korvex-panel developers" "DisplayIcon=$windows_dir\\korvex-panel.exe,0" \
    "UninstallString=\"$windows_dir\\Uninstall.exe\"" "QuietUninstallString=\"$windows_dir\\Uninstall.exe\" /S"; do
    grep -qxF -- "$value" <<<"$entry" || xs_fail "the uninstall entry $key has no $value; it reads: $entry"
done

xs_step "win$bits: the Start-menu entry starts the installed panel on the simulated DLL"
run_and_connect "$install_dir/korvex-panel.exe" wine start /wait "C:\\${shortcut//\//\\}"

xs_step "win$bits: the uninstaller, silently, leaves nothing of the installation"
uninstall
[ "$(trees)" = "$before" ] || xs_fail "left behind: $(comm -13 <(echo "$before") <(trees))"
[ -z "$(uninstall_entry)" ] || xs_fail "the uninstall entry $key is still there"

xs_step "win$bits: an update and the uninstaller leave the maker's DLL in place"
install
cp "$maker" "$install_dir/QZ_USB2k.dll"
install
cmp -s "$maker" "$install_dir/QZ_USB2k.dll" || xs_fail "the update replaced the maker's DLL"
cmp -s "$install_dir/korvex-panel.exe" "$XS_TMP/zip/$package/korvex-panel.exe" || xs_fail "the update has no program"
uninstall
[ "$(cd "$install_dir" && ls -A)" = QZ_USB2k.dll ] || xs_fail "left in the installation folder: $(ls -A "$install_dir")"
cmp -s "$maker" "$install_dir/QZ_USB2k.dll" || xs_fail "the uninstaller changed the maker's DLL"
grep -qF "Left $windows_dir\\QZ_USB2k.dll in place" "$XS_TMP/uninstall.log" \
    || xs_fail "the uninstaller did not say that it kept the DLL; its output: $(cat "$XS_TMP/uninstall.log")"
[ -z "$(uninstall_entry)" ] || xs_fail "the uninstall entry $key is still there"
rm "$install_dir/QZ_USB2k.dll"
rmdir "$install_dir"
[ "$(trees)" = "$before" ] || xs_fail "left behind: $(comm -13 <(echo "$before") <(trees))"

xs_step "win$bits: the zip, unpacked into C:\\Lab Kits\\Mess-Ständer, runs from there"
kits="$drive_c/Lab Kits"
rm -rf "$kits"
mkdir -p "$kits/Mess-Ständer"
unzip -q "$zip" -d "$kits/Mess-Ständer"
exe="$kits/Mess-Ständer/$package/korvex-panel.exe"
# A 64-bit program runs on Wine's 64-bit loader itself, so that the process
# is the program's.
loader=wine
[ "$bits" != 64 ] || [ ! -x /usr/lib/wine/wine64 ] || loader=/usr/lib/wine/wine64
run_and_connect "$exe" "$loader" "C:\\Lab Kits\\Mess-Ständer\\$package\\korvex-panel.exe"
# The command line beside it, on the same DLL: README.txt's examples for a
# Command Prompt, run by cmd from a batch file in that folder as they are
# written, but for two that would run for long: the recording until Ctrl+C
# makes two scans of 8 KiB, and the 10-minute run lasts a second.
folder="$kits/Mess-Ständer/$package"
mapfile -t examples < <(tr -d '\r' <"$folder/README.txt" | sed -n 's/^  \(\.\\korvex-scan\.exe .*\)$/\1/p' |
    grep -vF '$env:' | sed -E '/--continuous/ s/--max-size [0-9]+/--max-size 8/
        s/--continuous/--scans 2/; s/--duration 10min/--duration 1s/')
[ ${#examples[@]} -ge 3 ] || xs_fail "README.txt's korvex-scan.exe examples for cmd: [${examples[*]}]"
grep -qF '> "%USERPROFILE%\recording.log"' <<<"${examples[*]}" || xs_fail "README.txt's recording example does not write to %USERPROFILE%"
{
    printf '@echo off\r\n'
    for example in "${examples[@]}"; do
        printf '%s\r\nif errorlevel 1 exit /b 1\r\n' "$example"
    done
} >"$folder/examples.bat"
profile=$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' </dev/null | tr -d '\r')")
rm -f "$profile/recording.log"
(cd "$folder" && timeout 120 wine cmd /c examples.bat </dev/null >"$XS_TMP/examples.log" 2>&1) \
    || { cat "$XS_TMP/examples.log" >&2; xs_fail "README.txt's examples failed in cmd"; }
grep -qF -- '--max-size' "$XS_TMP/examples.log" || xs_fail "no --help text from README.txt's examples: $(cat "$XS_TMP/examples.log")"
[ "$(tr -d '\r' <"$profile/recording.log" | grep -c 'Scan Ended$')" -eq 2 ] \
    || xs_fail "the recording in $profile/recording.log: $(cat "$profile/recording.log" 2>&1)"
rm -rf "$kits" "$profile/recording.log"

echo "win$bits downloads under Wine: passed"
