#!/usr/bin/env bash
# Builds the panel for Windows on a Debian machine, cross-compiled with
# MinGW-w64, in both bitnesses, and makes the downloads of each:
#
#   build-win/i686/bin/korvex-panel.exe     32-bit, for a 32-bit QZ_USB2k.dll
#   build-win/x86_64/bin/korvex-panel.exe   64-bit, for a 64-bit QZ_USB2k.dll
#   build-win/i686/packages/korvex-panel-<version>-win32.zip and .exe
#   build-win/x86_64/packages/korvex-panel-<version>-win64.zip and .exe
#
# each program with the simulated QZ_USB2k.dll of its bitness beside it.
# Nothing else has to travel with them: the compiler's runtime is linked
# in. The downloads, a portable zip and an installer, come from
# cpack -G "ZIP;NSIS" in each build folder.
# Installs what is missing first (apt-get, through sudo when not root).
#
#     bash scripts/build-windows.sh [CMAKE-OPTION...]
#
# Options go to both configure steps, after the script's own defaults
# (no tests, no benchmarks), so that -DKORVEX_BUILD_TESTS=ON builds the
# Windows tests too. Each build knows the other's folder for the tests that
# need a DLL of the other bitness.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The cross compilers with POSIX threads (std::thread), windres and objdump
# for each bitness, CMake, and doctest for the tests; rsvg-convert and
# icoutils, which make the program's .ico from the SVG (and read it back in
# the tests); makensis for the installer (cpack -G NSIS) and unzip for the
# tests of the portable zip.
KORVEX_PACKAGES=(cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 doctest-dev
    librsvg2-bin icoutils nsis unzip)
korvex_install_only "${KORVEX_PACKAGES[@]}"

builds="$KORVEX_ROOT/build-win"
for arch in i686 x86_64; do
    other=x86_64
    [ "$arch" = i686 ] || other=i686
    echo "==> Windows $arch"
    cmake -S "$KORVEX_ROOT" -B "$builds/$arch" --no-warn-unused-cli \
        -DCMAKE_TOOLCHAIN_FILE="$KORVEX_ROOT/cmake/toolchains/$arch-w64-mingw32.cmake" \
        -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF \
        -DKORVEX_WIN_OTHER_BUILD="$builds/$other" "$@"
    cmake --build "$builds/$arch" -j "$(nproc)"
    echo "==> Windows $arch: the downloads"
    (cd "$builds/$arch" && cpack -G "ZIP;NSIS" -B "$builds/$arch/packages")
done

for arch in i686 x86_64; do
    ls -l "$builds/$arch/bin/korvex-panel.exe" "$builds/$arch/bin/QZ_USB2k.dll" \
        "$builds/$arch/packages"/korvex-panel-*.{zip,exe}
done
