# Shared by the set-up scripts: installs what a fresh Debian machine lacks
# and builds the project into build/.
set -euo pipefail

KORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KORVEX_BUILD="${KORVEX_BUILD:-$KORVEX_ROOT/build}"

# Packages the build, the tests and the panel's fonts need: the compiler
# and Qt; rsvg-convert, which renders the window icon at build time and
# checks it in the tests; doctest for the tests every front end shares; the
# fonts; the next line drives the real window under Xvfb and checks the
# desktop metadata; the next builds korvex-scan --serve (Boost.Beast,
# nlohmann-json) and runs its cases and example client (python3); the last
# drives the browser panel in headless Chromium, whose driver Selenium
# reaches as "localhost": libnss-myhostname resolves that name on a machine
# without /etc/hosts (a minimal root).
KORVEX_PACKAGES=(cmake g++ make qt6-base-dev librsvg2-bin doctest-dev fonts-liberation2 fonts-dejavu-extra
    xvfb xauth xdotool imagemagick xclip x11-utils desktop-file-utils appstream
    libboost-dev nlohmann-json3-dev python3
    chromium chromium-driver python3-selenium libnss-myhostname)

korvex_install() {
    local missing=() pkg
    for pkg in "${KORVEX_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures $KORVEX_BUILD with the CMake options and builds it: all of it,
# or after "--" only the targets named there and what they need.
#     korvex_build [CMAKE-OPTION...] [-- TARGET...]
korvex_build() {
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -eq 0 ] || { shift; targets=(--target "$@"); }
    cmake -S "$KORVEX_ROOT" -B "$KORVEX_BUILD" "${options[@]}"
    cmake --build "$KORVEX_BUILD" -j "$(nproc)" "${targets[@]}"
}
