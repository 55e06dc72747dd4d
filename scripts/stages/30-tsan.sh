#!/usr/bin/env bash
# ThreadSanitizer, in two builds:
# - the simulated library's tests: the library, the probe and the two test
#   programs are instrumented (KORVEX_SIM_TSAN in simulator/CMakeLists.txt);
#   only they are built;
# - korvex-scan, whose run's thread shares the device's state with its
#   output thread, its signal thread and, with --serve, the HTTP thread: the
#   program and both libraries built with -fsanitize=thread, then its table of
#   cases and the service's through the real program.
# A race report ends the program that meets it, so its case fails.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install

build="$KORVEX_ROOT/build-tsan"

cmake -S "$KORVEX_ROOT" -B "$build" -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF \
    -DKORVEX_SIM_TSAN=ON
cmake --build "$build" -j "$(nproc)" --target QZ_USB2k simprobe tst_simulatorscan tst_simulatorprocess

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$KORVEX_ROOT/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 600 -R '^simulator_(scan|process)$'

build="$KORVEX_ROOT/build-tsan-cli"
cmake -S "$KORVEX_ROOT" -B "$build" -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread -g" -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" -j "$(nproc)" --target korvex-scan qzrec QZ_USB2k
ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 600 -R '^(cli|service)\.cases$'
