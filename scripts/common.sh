# Shared by the set-up scripts: installs what a fresh Debian machine lacks
# and builds the project into build/.
set -euo pipefail

KORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KORVEX_BUILD="${KORVEX_BUILD:-$KORVEX_ROOT/build}"

# Packages the programs need to build and run: the compiler and Qt;
# rsvg-convert, which renders the window icon at build time; the panel's
# fonts; Xvfb for a machine without a display (xvfb-run, which needs
# xauth); the headers of korvex-scan --serve (Boost.Beast, nlohmann-json).
KORVEX_PACKAGES=(cmake g++ make qt6-base-dev librsvg2-bin fonts-liberation2 fonts-dejavu-extra xvfb xauth
    libboost-dev nlohmann-json3-dev)
# ... and what the tests add: doctest for the tests every front end
# shares; the next line drives the real window under Xvfb and checks the
# desktop metadata; python3 runs the service's cases and example client;
# the last drives the browser panel in headless Chromium, whose driver
# Selenium reaches as "localhost": libnss-myhostname resolves that name on
# a machine without /etc/hosts (a minimal root); prometheus (with promtool)
# scrapes three rigs of the service and checks its alert rules.
KORVEX_TEST_PACKAGES=(doctest-dev
    xdotool imagemagick xclip x11-utils desktop-file-utils appstream
    python3
    chromium chromium-driver python3-selenium libnss-myhostname
    prometheus)

# Installs what is missing of the programs' and the tests' packages and of
# the packages named; the panel's set-up installs only the programs' own.
korvex_install() {
    korvex_install_only "${KORVEX_PACKAGES[@]}" "${KORVEX_TEST_PACKAGES[@]}" "$@"
}

korvex_install_only() {
    local missing=() pkg
    for pkg in "$@"; do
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
