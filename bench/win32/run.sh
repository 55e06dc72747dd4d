#!/usr/bin/env bash
# The Windows benchmark under Wine: builds both bitnesses with the bench
# (scripts/build-windows.sh -DKORVEX_BUILD_BENCH=ON), then runs
# bench-win32.exe of each on an Xvfb display of its own, in a fresh Wine
# prefix (build-win/wine/bench), and prints the tables, also written to
# build-win/bench-results.md and into docs/performance.md (bench/publish.sh).
# About 3 minutes. Works on a fresh checkout:
# it makes what it needs, and a step that fails says which.
#
#     bash bench/win32/run.sh [ROUNDS [PASSES]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/ui/xsession.sh"

bash "$root/scripts/build-windows.sh" -DKORVEX_BUILD_BENCH=ON || xs_fail "the Windows builds failed (scripts/build-windows.sh)"
command -v wine >/dev/null || xs_fail "Wine is missing: run scripts/stages/60-windows.sh once, or apt-get install wine wine32 wine64"

xs_begin
# Whatever else fails names itself.
trap 'xs_fail "line $LINENO of bench/win32/run.sh failed: $BASH_COMMAND"' ERR
xs_start_display
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$root/build-win/wine/bench"
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot -i >"$XS_TMP/wineboot.log" 2>&1 || {
    cat "$XS_TMP/wineboot.log" >&2
    xs_fail "wineboot could not make the Wine prefix $WINEPREFIX"
}
stop_wine() { wineserver -k 2>/dev/null || true; }
XS_CLEANUP_HOOKS+=(stop_wine)

results="$root/build-win/bench-results.md"
: >"$results"
for arch in i686 x86_64; do
    bench="$root/build-win/$arch/bench/win32/bench-win32.exe"
    [ -f "$bench" ] || xs_fail "no $bench: the $arch build has no benchmark"
    printf '%s:\n\n' "$arch" | tee -a "$results"
    (cd "$(dirname "$bench")" && wine "$bench" "$@") | tee -a "$results" \
        || xs_fail "bench-win32.exe of the $arch build failed (its output is above)"
    echo | tee -a "$results"
done
echo "written to $results"
bash "$root/bench/publish.sh" win32 "$results" bash bench/win32/run.sh "$@"
