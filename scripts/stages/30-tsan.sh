#!/usr/bin/env bash
# The simulated library's tests under ThreadSanitizer: the library, the probe
# and the two test programs are instrumented (KORVEX_SIM_TSAN in
# simulator/CMakeLists.txt); only they are built. A race report ends the
# program that meets it, so its test fails.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install

build="$KORVEX_ROOT/build-tsan"

cmake -S "$KORVEX_ROOT" -B "$build" -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF \
    -DKORVEX_SIM_TSAN=ON
cmake --build "$build" -j "$(nproc)" --target QZ_USB2k simprobe tst_simulatorscan tst_simulatorprocess

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$KORVEX_ROOT/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 600 -R '^simulator_(scan|process)$'
