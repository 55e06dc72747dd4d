#!/usr/bin/env bash
# The benchmark: installs what is missing, builds Release into build-bench/,
# and runs bench-driver under Xvfb, which prints the table and writes it to
# build-bench/bench-results.md, and then into docs/performance.md
# (bench/publish.sh). Arguments go to the driver: --quick for a short smoke
# run, --only startup|scans|idle for one part. Takes about two minutes; not
# one of the tests.
KORVEX_BUILD="${KORVEX_BENCH_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-bench}"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

korvex_install
korvex_build -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON

# Qt wants a private runtime folder; one of our own keeps its warning out.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$KORVEX_BUILD/bench/bench-driver" --markdown "$KORVEX_BUILD/bench-results.md" "$@"
bash "$KORVEX_ROOT/bench/publish.sh" panel "$KORVEX_BUILD/bench-results.md" bash bench/run.sh "$@"
