#!/usr/bin/env bash
# The Windows benchmark under Wine: builds both bitnesses with the bench
# (scripts/build-windows.sh -DKORVEX_BUILD_BENCH=ON), then runs
# bench-win32.exe of each on an Xvfb display of its own, in a fresh Wine
# prefix (build-win/wine/bench), and prints the tables, also written to
# build-win/bench-results.md. About 3 minutes.
#
#     bash bench/win32/run.sh [ROUNDS [PASSES]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/ui/xsession.sh"

bash "$root/scripts/build-windows.sh" -DKORVEX_BUILD_BENCH=ON
command -v wine >/dev/null || xs_fail "Wine is missing: run scripts/stages/60-windows.sh once, or apt-get install wine wine32 wine64"

xs_begin
xs_start_display
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$root/build-win/wine/bench"
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
stop_wine() { wineserver -k 2>/dev/null || true; }
XS_CLEANUP_HOOKS+=(stop_wine)

results="$root/build-win/bench-results.md"
: >"$results"
for arch in i686 x86_64; do
    echo "== $arch" | tee -a "$results"
    (cd "$root/build-win/$arch/bench/win32" && wine bench-win32.exe "$@") | tee -a "$results"
    echo | tee -a "$results"
done
echo "written to $results"
