#!/usr/bin/env bash
# The installation of a build, staged under a temporary prefix: the files
# land in the documented layout, the program's RUNPATH reaches the private
# library folder and nothing relative, and the installed program, run under
# Xvfb, connects through the simulated library it was installed with, or
# through another copy named by LD_LIBRARY_PATH, as the maker's would be.
#
#   installed.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
id=org.korvexpanel.Panel

xs_begin
prefix="$XS_TMP/prefix"

xs_step "cmake --install into a staged prefix"
cmake --install "$build" --prefix "$prefix" >"$XS_TMP/install.log" \
    || { cat "$XS_TMP/install.log" >&2; xs_fail "cmake --install failed"; }
program="$prefix/bin/korvex-panel"
scanner="$prefix/bin/korvex-scan"
[ -x "$program" ] || xs_fail "no program at bin/korvex-panel"
[ -x "$scanner" ] || xs_fail "no program at bin/korvex-scan"
[ -f "$prefix/share/man/man1/korvex-scan.1.gz" ] || xs_fail "korvex-scan's manual page is not installed"
for file in "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg" \
    "share/metainfo/$id.metainfo.xml"; do
    [ -f "$prefix/$file" ] || xs_fail "$file is not installed"
done
mapfile -t libraries < <(cd "$prefix" && find . -name 'libQZ_USB2k.so*' | sed 's|^\./||')
[ ${#libraries[@]} -eq 1 ] || xs_fail "installed device libraries: ${libraries[*]:-none}"
library=${libraries[0]}
case $library in
lib*/korvex-panel/libQZ_USB2k.so) ;;
*) xs_fail "the device library is installed as $library, not in the private folder <libdir>/korvex-panel/" ;;
esac
[ "$(stat -c %a "$prefix/$library")" = 644 ] || xs_fail "$library has mode $(stat -c %a "$prefix/$library")"
# korvex-scan's systemd unit and its options' file, beside the prefix's
# own folders: under the prefix /usr they are /usr/lib/systemd/system and
# /etc/default.
for file in lib/systemd/system/korvex-scan.service etc/default/korvex-scan; do
    [ -f "$prefix/$file" ] || xs_fail "$file is not installed"
done
unexpected=$(cd "$prefix" && find . -type f ! -path ./bin/korvex-panel ! -path ./bin/korvex-scan ! -path "./$library" \
    ! -path './share/*' ! -path ./lib/systemd/system/korvex-scan.service ! -path ./etc/default/korvex-scan)
[ -z "$unexpected" ] || xs_fail "unexpected installed files: $unexpected"

xs_step "RUNPATH: the private folder, never an empty or relative entry"
runpath_of() {
    readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'
}
check_absolute_entries() { # FILE RUNPATH
    local entry
    [ -n "$2" ] || return 0
    # An empty entry, a leading, trailing or doubled ':', means the working
    # directory to the loader.
    case $2 in *: | :* | *::*) xs_fail "$1 has an empty RUNPATH entry: \"$2\"" ;; esac
    IFS=: read -ra entries <<<"$2"
    for entry in "${entries[@]}"; do
        case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'*) ;;
        *) xs_fail "$1 has RUNPATH \"$2\", whose entry \"$entry\" is taken from the working directory" ;;
        esac
    done
}
for installed in "$program" "$scanner"; do
    ! readelf -d "$installed" | grep -q '(RPATH)' \
        || xs_fail "$installed has an RPATH, which LD_LIBRARY_PATH could not override"
    runpath=$(runpath_of "$installed")
    check_absolute_entries "$installed" "$runpath"
    origin=$(dirname "$installed")
    resolved=${runpath//'$ORIGIN'/$origin}
    [ "$(realpath -m "$resolved")" = "$(realpath "$(dirname "$prefix/$library")")" ] \
        || xs_fail "$installed: RUNPATH \"$runpath\" does not lead to $(dirname "$library")"
done
check_absolute_entries "$build/bin/korvex-panel" "$(runpath_of "$build/bin/korvex-panel")"
check_absolute_entries "$build/bin/korvex-scan" "$(runpath_of "$build/bin/korvex-scan")"

xs_step "the metadata links up: launchable, desktop entry"
command -v appstreamcli >/dev/null || xs_fail "appstreamcli is missing; install the package appstream"
appstreamcli validate-tree --no-net --strict "$prefix" >"$XS_TMP/validate.log" 2>&1 \
    || { cat "$XS_TMP/validate.log" >&2; xs_fail "appstreamcli validate-tree failed"; }

xs_start_display
export QZSIM_CONNECT_MS=200 QZSIM_DATA_DIR="$XS_TMP/data"
unset QZSIM_DEVICE_ID QZSIM_ATTACHED LD_LIBRARY_PATH

xs_step "the installed program connects through its own simulated library"
xs_start_panel "$program"
# Desktops match the window to its menu entry by the class in WM_CLASS.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$id.desktop")
window_class=$(xprop -id "$XS_WINDOW" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
[ -n "$wm_class" ] && [ "$window_class" = "$wm_class" ] \
    || xs_fail "the window's WM_CLASS class is \"$window_class\", not the desktop entry's StartupWMClass \"$wm_class\""
xs_connect_and_exit "$(realpath "$prefix/$library")"

xs_step "a library in LD_LIBRARY_PATH takes the simulated one's place"
mkdir "$XS_TMP/maker"
cp "$prefix/$library" "$XS_TMP/maker/"
LD_LIBRARY_PATH="$XS_TMP/maker" xs_start_panel "$program"
xs_connect_and_exit "$XS_TMP/maker/libQZ_USB2k.so"
xs_step "the installed korvex-scan scans on the same library"
logs_before=$(find "$XS_TMP/data" -name '*.csv' | wc -l)
"$scanner" --scans 2 --max-size 8 --poll-interval 0 >"$XS_TMP/scan.out" 2>&1 \
    || { cat "$XS_TMP/scan.out" >&2; xs_fail "korvex-scan failed"; }
[ "$(grep -c 'Scan Ended$' "$XS_TMP/scan.out")" -eq 2 ] || xs_fail "korvex-scan: $(cat "$XS_TMP/scan.out")"
[ "$(find "$XS_TMP/data" -name '*.csv' | wc -l)" -eq $((logs_before + 2)) ] \
    || xs_fail "korvex-scan did not write two data logs"
echo "installed program: passed"
