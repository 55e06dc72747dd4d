#!/usr/bin/env bash
# Fuzzes parseLogMaxSize (the MaxFilesize conversion), then parseRequest
# (korvex-scan --serve's request-to-command step) and the framing of its raw
# requests, with libFuzzer for a bounded time each, on a copy of the seed
# corpus in tests/fuzz/corpus/, request-corpus/ and framing-corpus/ so the
# repository is left as it is. Every
# input is checked against an independent reading; a disagreement, a crash
# or a sanitizer finding fails the stage, and the input is kept in
# build-fuzz/artifacts/.
#
#     bash scripts/stages/40-fuzz.sh          # 60 s each
#     KORVEX_FUZZ_SECONDS=600 bash scripts/stages/40-fuzz.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install clang libclang-rt-14-dev llvm nlohmann-json3-dev

seconds="${KORVEX_FUZZ_SECONDS:-60}"
out="$KORVEX_ROOT/build-fuzz"
mkdir -p "$out/artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Builds NAME from its sources, fuzzes it over a copy of CORPUS and reports.
fuzz() { # NAME FUNCTION CORPUS MAX-LEN SOURCE...
    local name=$1 function=$2 corpus=$3 max_len=$4 status=0 runs
    shift 4
    clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$KORVEX_ROOT/scan" -I"$KORVEX_ROOT/device" -I"$KORVEX_ROOT/service" "$@" -o "$out/$name"
    mkdir "$work/$name"
    cp "$KORVEX_ROOT/tests/fuzz/$corpus"/* "$work/$name/"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        "$out/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" "$work/$name" \
        >"$out/$name.log" 2>&1 || status=$?
    runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out/$name.log" | tail -n 1)"
    if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
        tail -n 40 "$out/$name.log"
        echo "40-fuzz: $function failed under the fuzzer (exit $status); see $out/$name.log and $out/artifacts/" >&2
        exit 1
    fi
    echo "$runs" >"$out/$name-runs.txt"
    echo "40-fuzz: $function: $runs executions in ${seconds} s, no disagreement, no sanitizer finding"
}

fuzz fuzz_logmaxsize parseLogMaxSize corpus 256 \
    "$KORVEX_ROOT/tests/fuzz/fuzz_logmaxsize.cpp" "$KORVEX_ROOT/scan/LogMaxSize.cpp" "$KORVEX_ROOT/device/Quote.cpp"
# Requests of four parts: method, target, content type, body (see fuzz_request.cpp).
fuzz fuzz_request parseRequest request-corpus 1024 \
    "$KORVEX_ROOT/tests/fuzz/fuzz_request.cpp" "$KORVEX_ROOT/service/Request.cpp"
# Raw requests, the longest a head over the limit and a body.
fuzz fuzz_framing "the framing" framing-corpus 20000 \
    -DBOOST_ERROR_CODE_HEADER_ONLY "$KORVEX_ROOT/tests/fuzz/fuzz_framing.cpp" "$KORVEX_ROOT/service/Framing.cpp"
