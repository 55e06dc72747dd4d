#!/usr/bin/env bash
# Fuzzes parseLogMaxSize (the MaxFilesize conversion) with libFuzzer for a
# bounded time, on a copy of the seed corpus in tests/fuzz/corpus/ so the
# repository is left as it is. Every input is checked against an independent
# reading of the text; a disagreement, a crash or a sanitizer finding fails
# the stage, and the input is kept in build-fuzz/artifacts/.
#
#     bash scripts/stages/40-fuzz.sh          # 60 s
#     KORVEX_FUZZ_SECONDS=600 bash scripts/stages/40-fuzz.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install clang libclang-rt-14-dev llvm

seconds="${KORVEX_FUZZ_SECONDS:-60}"
out="$KORVEX_ROOT/build-fuzz"
mkdir -p "$out/artifacts"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$KORVEX_ROOT/scan" -I"$KORVEX_ROOT/device" \
    "$KORVEX_ROOT/tests/fuzz/fuzz_logmaxsize.cpp" "$KORVEX_ROOT/scan/LogMaxSize.cpp" "$KORVEX_ROOT/device/Quote.cpp" \
    -o "$out/fuzz_logmaxsize"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$KORVEX_ROOT"/tests/fuzz/corpus/* "$work/corpus/"

status=0
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$out/fuzz_logmaxsize" -max_total_time="$seconds" -max_len=256 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$work/corpus" \
    >"$out/fuzz.log" 2>&1 || status=$?

runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out/fuzz.log" | tail -n 1)"
if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
    tail -n 40 "$out/fuzz.log"
    echo "40-fuzz: parseLogMaxSize failed under the fuzzer (exit $status); see $out/fuzz.log and $out/artifacts/" >&2
    exit 1
fi
echo "$runs" >"$out/fuzz-runs.txt"
echo "40-fuzz: $runs executions in ${seconds} s, no disagreement, no sanitizer finding"
