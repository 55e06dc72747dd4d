#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB) in build-pkg/: korvex-scan, with
# the simulated device library and no Qt, and korvex-panel, which depends on
# it. Installs korvex-scan alone with apt-get, runs a scan on the library
# in the packages' private folder and checks its systemd unit with
# systemd-analyze verify (offline: no systemd need run); then installs korvex-panel, runs it under
# Xvfb until its window shows and it connects, closes it with Alt+X, and
# removes both packages again, on failure too.
#
#     bash scripts/stages/50-package.sh
#     KORVEX_KEEP_PACKAGE=1 bash scripts/stages/50-package.sh   # leave them installed
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$KORVEX_ROOT/tests/ui/xsession.sh"

# dpkg-shlibdeps (dpkg-dev) and file, which CPack uses to pick the binaries;
# lintian, which checks the package against Debian's policy; systemd's
# systemd-analyze, which checks the unit, and man, which it asks for the
# unit's manual page.
korvex_install dpkg-dev file lintian systemd man-db

build="$KORVEX_ROOT/build-pkg"
# In the order they are installed; korvex-panel depends on korvex-scan.
packages=(korvex-scan korvex-panel)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

xs_step "cpack -G DEB in build-pkg/"
cmake -S "$KORVEX_ROOT" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
declare -A deb
for package in "${packages[@]}"; do
    debs=("$build/${package}"_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || xs_fail "cpack made no single $package .deb: ${debs[*]}"
    deb[$package]=${debs[0]}
    echo "package: ${deb[$package]}"
done
others=$(find "$build" -maxdepth 1 -name '*.deb' | grep -v -e '/korvex-scan_' -e '/korvex-panel_' || true)
[ -z "$others" ] || xs_fail "cpack made packages nobody asked for: $others"

# Errors fail the stage; warnings are listed for whoever reads the log.
xs_step "lintian $(basename "${deb[korvex-scan]}") $(basename "${deb[korvex-panel]}")"
lintian --fail-on error --display-info --tag-display-limit 0 "${deb[@]}" || xs_fail "lintian found errors in the packages"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private="/usr/lib/$multiarch/korvex-panel"
id=org.korvexpanel.Panel
declare -A expected_files
unit=/usr/lib/systemd/system/korvex-scan.service defaults=/etc/default/korvex-scan
expected_files[korvex-scan]="/usr/bin/korvex-scan $private/libQZ_USB2k.so $unit $defaults
    /usr/share/man/man1/korvex-scan.1.gz
    /usr/share/doc/korvex-scan/README.md /usr/share/doc/korvex-scan/docs/library-search.md
    /usr/share/doc/korvex-scan/copyright /usr/share/doc/korvex-scan/changelog.gz"
expected_files[korvex-panel]="/usr/bin/korvex-panel /usr/share/man/man1/korvex-panel.1.gz
    /usr/share/applications/$id.desktop
    /usr/share/icons/hicolor/scalable/apps/$id.svg
    /usr/share/metainfo/$id.metainfo.xml
    /usr/share/doc/korvex-panel/copyright /usr/share/doc/korvex-panel/changelog.gz"
# dpkg-shlibdeps found the libraries each program links against; the
# command line's package pulls in no Qt, the panel's the command line's.
declare -A expected_depends=([korvex-scan]="libc6 libstdc++6" [korvex-panel]="korvex-scan libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6")

xs_step "the packages' control fields and contents"
for package in "${packages[@]}"; do
    file=${deb[$package]}
    dpkg-deb --field "$file"
    field() { dpkg-deb --field "$file" "$1"; }
    [ "$(field Package)" = "$package" ] || xs_fail "$(basename "$file") is named $(field Package)"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || xs_fail "$package: architecture $(field Architecture)"
    depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
    for dependency in ${expected_depends[$package]}; do
        grep -qxF "$dependency" <<<"$depends" || xs_fail "$package: Depends lacks $dependency: $(field Depends)"
    done
    contents=$(dpkg-deb --contents "$file" | awk '{print substr($6, 2)}')
    for path in ${expected_files[$package]}; do
        grep -qxF "$path" <<<"$contents" || xs_fail "$package lacks $path"
    done
done
if dpkg-deb --field "${deb[korvex-scan]}" Depends | grep -qi qt; then
    xs_fail "korvex-scan pulls in Qt: $(dpkg-deb --field "${deb[korvex-scan]}" Depends)"
fi
[ "$(dpkg-deb --field "${deb[korvex-panel]}" Depends | tr ',' '\n' | grep -F korvex-scan | sed 's/^ *//')" \
    = "korvex-scan (= $(dpkg-deb --field "${deb[korvex-scan]}" Version))" ] \
    || xs_fail "korvex-panel does not depend on this build's korvex-scan: $(dpkg-deb --field "${deb[korvex-panel]}" Depends)"

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
for package in "${packages[@]}"; do
    if is_installed "$package"; then
        xs_fail "$package is installed already; remove it first (apt-get purge korvex-panel korvex-scan): this stage installs and removes it"
    fi
done

xs_begin
remove_packages() {
    [ -n "${KORVEX_KEEP_PACKAGE:-}" ] && return 0
    local installed=()
    for package in "${packages[@]}"; do
        is_installed "$package" && installed+=("$package")
    done
    if [ ${#installed[@]} -gt 0 ]; then
        echo "removing ${installed[*]}"
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y "${installed[@]}" >/dev/null
    fi
}
XS_CLEANUP_HOOKS+=(remove_packages)
installed_files() { # PACKAGE: its files are installed, and dpkg knows them as its own
    local owned
    owned=$(dpkg -L "$1")
    for path in ${expected_files[$1]}; do
        grep -qxF "$path" <<<"$owned" && [ -e "$path" ] || xs_fail "$path is not installed"
    done
}
export QZSIM_CONNECT_MS=200 QZSIM_DATA_DIR="$XS_TMP/data"
unset QZSIM_DEVICE_ID QZSIM_ATTACHED LD_LIBRARY_PATH

xs_step "apt-get install $(basename "${deb[korvex-scan]}") alone"
DEBIAN_FRONTEND=noninteractive timeout 600 "${sudo[@]}" apt-get install -y --no-install-recommends "${deb[korvex-scan]}"
installed_files korvex-scan
! is_installed korvex-panel || xs_fail "installing korvex-scan installed korvex-panel"
xs_step "the installed korvex-scan: a scan on $private"
cd "$XS_TMP"
korvex-scan --max-size 8 >"$XS_TMP/scan.out" 2>&1 || { cat "$XS_TMP/scan.out" >&2; xs_fail "korvex-scan failed"; }
grep -q 'Scan Ended$' "$XS_TMP/scan.out" || xs_fail "korvex-scan: $(cat "$XS_TMP/scan.out")"
man -w korvex-scan >/dev/null 2>&1 || [ -f /usr/share/man/man1/korvex-scan.1.gz ] || xs_fail "no manual page"
# The manual pages point to the installed README; what it links to is there.
bash "$KORVEX_ROOT/tests/docs/check_links.sh" /usr/share/doc/korvex-scan README.md \
    || xs_fail "the installed README's links lead nowhere"
xs_step "the installed unit: systemd-analyze verify $unit"
# Its program, manual page and keys as systemd reads them; an unknown key
# is only a warning there, so any line at all fails.
verified=$(systemd-analyze verify "$unit" 2>&1) || xs_fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || xs_fail "systemd-analyze verify: $verified"
dpkg-query -W -f='${Conffiles}\n' korvex-scan | grep -q "^ $defaults " || xs_fail "$defaults is no conffile"
[ ! -e /etc/systemd/system/multi-user.target.wants/korvex-scan.service ] || xs_fail "the package enabled $unit"

xs_step "apt-get install $(basename "${deb[korvex-panel]}")"
DEBIAN_FRONTEND=noninteractive timeout 600 "${sudo[@]}" apt-get install -y --no-install-recommends "${deb[korvex-panel]}"
installed_files korvex-panel
xs_step "the installed program: its window, and a connection through $private"
xs_start_display
xs_start_panel korvex-panel
[ "$(readlink -f "/proc/$XS_PANEL_PID/exe")" = /usr/bin/korvex-panel ] \
    || xs_fail "the program run is $(readlink -f "/proc/$XS_PANEL_PID/exe")"
xs_connect_and_exit "$private/libQZ_USB2k.so"
cd "$KORVEX_ROOT"

if [ -z "${KORVEX_KEEP_PACKAGE:-}" ]; then
    xs_step "apt-get purge ${packages[*]}"
    remove_packages
    for package in "${packages[@]}"; do
        for path in ${expected_files[$package]}; do
            [ ! -e "$path" ] || xs_fail "$path is left after removing the packages"
        done
    done
    [ ! -e "$private" ] || xs_fail "$private is left after removing the packages"
fi
echo "package: passed"
