#!/usr/bin/env bash
# Installs what is missing, builds, and starts the panel on the simulated
# device library that the build puts beside it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvex_install
korvex_build -DKORVEX_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "The panel is built, but there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are unset)."
    echo "Run it on a desktop, or under a virtual X display:"
    echo "    xvfb-run -a $KORVEX_BUILD/bin/korvex-panel"
    # The build is what was asked for and it succeeded.
    exit 0
fi
exec "$KORVEX_BUILD/bin/korvex-panel"
