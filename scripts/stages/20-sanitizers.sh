#!/usr/bin/env bash
# The whole test suite on a build with AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer: the panel's libraries and program, the
# simulated library, the tests and the test libraries are all instrumented
# (KORVEX_SANITIZE in cmake/Sanitizers.cmake), so the libraries the binding
# dlopens run under the same runtime the test programs link. Any report
# fails its test.
#
# The soak test runs separately, with ASan's quarantine of freed memory and
# its stack frames kept for use-after-return turned off: both hold memory
# that the program has given back, resident for a while, which shows as
# growth in the soak's memory check (about 2.7 MiB over its ten million
# passes). Leaks are still found, and overflows too; only use after free
# and after return go unseen there.
#
# ui.installed is left out: it checks that the installed program finds its
# library through its RUNPATH, and under ASan the loader does not see it. The
# loader takes the RUNPATH of the object that calls dlopen, and ASan's dlopen
# interceptor makes that its own runtime, which has none (tests/ui/CMakeLists.txt
# says more). Nothing of the program's memory use is at stake there; the main
# test run covers it.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install

build="$KORVEX_ROOT/build-asan"
supp="$KORVEX_ROOT/tests/sanitizers"

cmake -S "$KORVEX_ROOT" -B "$build" -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF \
    -DKORVEX_SANITIZE="address;undefined"
cmake --build "$build" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"

ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$(nproc)" --timeout 600 -LE soak \
    -E '^ui\.installed$'
ASAN_OPTIONS="$ASAN_OPTIONS:detect_stack_use_after_return=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0" \
    ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 600 -L soak
