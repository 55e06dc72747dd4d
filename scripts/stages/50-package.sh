#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) in build-pkg/, installs it on this
# machine with apt-get, runs the installed program under Xvfb until its
# window shows and it connects to the simulated device library from the
# package's private folder, closes it with Alt+X, and removes the package
# again, on failure too.
#
#     bash scripts/stages/50-package.sh
#     KORVEX_KEEP_PACKAGE=1 bash scripts/stages/50-package.sh   # leave it installed
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$KORVEX_ROOT/tests/ui/xsession.sh"

# dpkg-shlibdeps (dpkg-dev) and file, which CPack uses to pick the binaries;
# lintian, which checks the package against Debian's policy.
korvex_install dpkg-dev file lintian

build="$KORVEX_ROOT/build-pkg"
package=korvex-panel
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

xs_step "cpack -G DEB in build-pkg/"
cmake -S "$KORVEX_ROOT" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/${package}_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || xs_fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $deb"

# Errors fail the stage; warnings are listed for whoever reads the log.
xs_step "lintian $(basename "$deb")"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" || xs_fail "lintian found errors in the package"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private="/usr/lib/$multiarch/korvex-panel"
id=org.korvexpanel.Panel
expected_files=(/usr/bin/korvex-panel /usr/bin/korvex-scan "$private/libQZ_USB2k.so"
    /usr/share/man/man1/korvex-scan.1.gz
    "/usr/share/applications/$id.desktop"
    "/usr/share/icons/hicolor/scalable/apps/$id.svg"
    "/usr/share/metainfo/$id.metainfo.xml")

xs_step "the package's control fields and contents"
dpkg-deb --field "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || xs_fail "the package is named $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || xs_fail "architecture $(field Architecture)"
# dpkg-shlibdeps found the libraries the program links against.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for dependency in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    grep -qxF "$dependency" <<<"$depends" || xs_fail "Depends lacks $dependency: $(field Depends)"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print substr($6, 2)}')
for file in "${expected_files[@]}"; do
    grep -qxF "$file" <<<"$contents" || xs_fail "the package lacks $file"
done

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    xs_fail "$package is installed already; remove it first (apt-get remove $package): this stage installs and removes it"
fi

xs_begin
remove_package() {
    [ -n "${KORVEX_KEEP_PACKAGE:-}" ] && return 0
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        echo "removing $package"
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y "$package" >/dev/null
    fi
}
XS_CLEANUP_HOOKS+=(remove_package)

xs_step "apt-get install $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive timeout 600 "${sudo[@]}" apt-get install -y --no-install-recommends "$deb"
installed=$(dpkg -L "$package")
for file in "${expected_files[@]}"; do
    grep -qxF "$file" <<<"$installed" && [ -e "$file" ] || xs_fail "$file is not installed"
done

xs_step "the installed program: its window, and a connection through $private"
xs_start_display
export QZSIM_CONNECT_MS=200 QZSIM_DATA_DIR="$XS_TMP/data"
unset QZSIM_DEVICE_ID QZSIM_ATTACHED LD_LIBRARY_PATH
cd "$XS_TMP"
xs_start_panel korvex-panel
[ "$(readlink -f "/proc/$XS_PANEL_PID/exe")" = /usr/bin/korvex-panel ] \
    || xs_fail "the program run is $(readlink -f "/proc/$XS_PANEL_PID/exe")"
xs_connect_and_exit "$private/libQZ_USB2k.so"
xs_step "the installed korvex-scan: a scan on $private"
korvex-scan --max-size 8 >"$XS_TMP/scan.out" 2>&1 || { cat "$XS_TMP/scan.out" >&2; xs_fail "korvex-scan failed"; }
grep -q 'Scan Ended$' "$XS_TMP/scan.out" || xs_fail "korvex-scan: $(cat "$XS_TMP/scan.out")"
man -w korvex-scan >/dev/null 2>&1 || [ -f /usr/share/man/man1/korvex-scan.1.gz ] || xs_fail "no manual page"
cd "$KORVEX_ROOT"

if [ -z "${KORVEX_KEEP_PACKAGE:-}" ]; then
    xs_step "apt-get purge $package"
    remove_package
    for file in "${expected_files[@]}"; do
        [ ! -e "$file" ] || xs_fail "$file is left after removing the package"
    done
    [ ! -e "$private" ] || xs_fail "$private is left after removing the package"
fi
echo "package: passed"
