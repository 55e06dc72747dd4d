#!/usr/bin/env bash
# Installs what is missing, builds the panel, the command line korvex-scan
# and the simulated device library that the build puts beside them, and
# starts the panel on it. Only those are built (no tests, no benchmarks), so
# that the first launch on a fresh machine waits for nothing else; nor is
# anything installed that only the tests need (the browser among them).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvex_install_only "${KORVEX_PACKAGES[@]}"
korvex_build -DKORVEX_BUILD_TESTS=OFF -- korvex-panel korvex-scan QZ_USB2k

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "The panel is built, but there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are unset)."
    echo "Run it on a desktop, or under a virtual X display:"
    echo "    xvfb-run -a $KORVEX_BUILD/bin/korvex-panel"
    # The build is what was asked for and it succeeded.
    exit 0
fi
exec "$KORVEX_BUILD/bin/korvex-panel"
