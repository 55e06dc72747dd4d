#!/usr/bin/env bash
# korvex-scan --serve's benchmark: builds Release into build-bench/ (the
# same configure as bench/cli/run.sh), then runs bench/service/bench.py on
# bench/cli/'s folder (the real korvex-scan beside the benchmark's device
# library), with bench/service/'s bare responder as the status request's
# limit. With --wine it also builds both Windows programs with the
# benchmarks (scripts/build-windows.sh, into build-win/) and runs them under
# Wine in a prefix of its own. Writes build-bench/bench-service-results.md
# and the same tables into docs/performance.md (bench/publish.sh). About a
# minute and a half a platform; not one of the tests.
#
#     bash bench/service/run.sh [--wine] [--rounds N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"

wine=false
options=()
for argument in "$@"; do
    case $argument in
    --wine) wine=true ;;
    *) options+=("$argument") ;;
    esac
done

korvex_install
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target bench-cli bench-service-responder
results="$build/bench-service-results.md"
printf 'Linux:\n\n' | tee "$results"
python3 "$root/bench/service/bench.py" "$build/bench/cli" --responder "$build/bench/service/bench-service-responder" \
    --markdown "$results.linux" "${options[@]}"
cat "$results.linux" >>"$results"

if $wine; then
    korvex_install wine wine32 wine64
    bash "$root/scripts/build-windows.sh" -DKORVEX_BUILD_BENCH=ON
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$root/build-win/wine/service-bench"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    for arch in i686 x86_64; do
        runner=wine
        [ "$arch" = i686 ] || runner=/usr/lib/wine/wine64
        printf '\nWine, the %s build:\n\n' "$arch" | tee -a "$results"
        python3 "$root/bench/service/bench.py" "$root/build-win/$arch/bench/cli" --markdown "$results.$arch" \
            --responder "$root/build-win/$arch/bench/service/bench-service-responder.exe" "${options[@]}" "$runner"
        cat "$results.$arch" >>"$results"
    done
    printf '\n%s on %s.\n' "$(wine --version)" "$(uname -sr)" >>"$results"
fi
printf '\n%s cores, load average %s at the end.\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
echo "written to $results"
bash "$root/bench/publish.sh" service "$results" bash bench/service/run.sh "$@"
