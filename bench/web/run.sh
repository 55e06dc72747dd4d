#!/usr/bin/env bash
# The browser panel's benchmark: builds Release into build-bench/ (the same
# configure as bench/run.sh), then runs bench/web/bench.py on korvex-scan
# and the bench device library of bench/cli/ with Debian's headless
# Chromium. It prints the table and writes it to
# build-bench/bench-web-results.md and into docs/performance.md
# (bench/publish.sh). About a minute (--quick: 15 s); not one of the tests.
#
#     bash bench/web/run.sh [--quick] [bench.py's options]
set -euo pipefail
KORVEX_BUILD="${KORVEX_BENCH_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-bench}"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

options=()
for argument in "$@"; do
    case $argument in
    --quick) options+=(--rounds 2 --loads 5 --messages 60 --polls 10000000) ;;
    *) options+=("$argument") ;;
    esac
done

korvex_install
korvex_build -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON -- bench-cli
results="$KORVEX_BUILD/bench-web-results.md"
/usr/bin/python3 "$KORVEX_ROOT/bench/web/bench.py" "$KORVEX_BUILD/bench/cli" --markdown "$results" "${options[@]}"
printf '\n%s; %s cores, load average %s at the end.\n' "$(chromium --version 2>/dev/null | head -1)" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
echo "written to $results"
bash "$KORVEX_ROOT/bench/publish.sh" web "$results" bash bench/web/run.sh "$@"
