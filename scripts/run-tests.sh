#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# CTest suite, then each further stage in scripts/stages/ in name order
# (sanitized builds, fuzzing, packaging, code checks). Widget tests run on
# Qt's offscreen platform, so no display is needed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvex_install
# CI treats every compiler warning as an error.
werror=OFF
[ "${CI:-}" = true ] && werror=ON
korvex_build -DKORVEX_BUILD_TESTS=ON -DKORVEX_WERROR=$werror
ctest --test-dir "$KORVEX_BUILD" --output-on-failure -j "$(nproc)" --timeout 300

shopt -s nullglob
for stage in "$KORVEX_ROOT"/scripts/stages/*.sh; do
    echo "==> $(basename "$stage")"
    bash "$stage"
done
