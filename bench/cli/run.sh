#!/usr/bin/env bash
# korvex-scan's benchmark: builds Release into build-bench/ (the same
# configure as bench/run.sh) and both Windows builds with the benchmarks
# (scripts/build-windows.sh -DKORVEX_BUILD_BENCH=ON, into build-win/), then
# runs bench-cli-driver on the three: Linux, and the 32-bit and 64-bit
# builds under Wine in a prefix of its own (build-win/wine/cli-bench). It
# prints the table and writes it to build-bench/bench-cli-results.md and
# into docs/performance.md (bench/publish.sh).
# About 10 minutes (--quick: about 1); not one of the tests.
#
#     bash bench/cli/run.sh [--linux-only] [--rounds N] [--quick]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"

wine=true
options=()
for argument in "$@"; do
    case $argument in
    --linux-only) wine=false ;;
    *) options+=("$argument") ;;
    esac
done

korvex_install
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target bench-cli-driver
platforms=("Linux=$build/bench/cli")

if $wine; then
    # Wine's 32-bit half is a package of the i386 architecture.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386
        "${sudo[@]}" apt-get update
    fi
    korvex_install wine wine32 wine64
    bash "$root/scripts/build-windows.sh" -DKORVEX_BUILD_BENCH=ON
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$root/build-win/wine/cli-bench"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
    # One server for the whole run, not one started for each program (the
    # one that made the prefix ends first); its process id for its CPU time.
    wineserver -w
    wineserver -p -f &
    server=$!
    trap 'kill "$server" 2>/dev/null || true' EXIT
    options+=(--wineserver "$server")
    platforms+=("Wine 32-bit=$root/build-win/i686/bench/cli" "Wine 64-bit=$root/build-win/x86_64/bench/cli")
fi

results="$build/bench-cli-results.md"
"$build/bench/cli/bench-cli-driver" --markdown "$results" "${options[@]}" "${platforms[@]}"
if $wine; then
    echo "$(wine --version) on $(uname -sr)" | tee -a "$results"
fi
echo "written to $results"
bash "$root/bench/publish.sh" cli "$results" bash bench/cli/run.sh "$@"
