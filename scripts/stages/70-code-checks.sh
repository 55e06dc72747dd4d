#!/usr/bin/env bash
# The code's layout (clang-format) and its lint (clang-tidy, no warnings),
# over every C and C++ file that git tracks.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

korvex_install clang-format clang-tidy
cd "$KORVEX_ROOT"

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# clang-tidy needs the compile commands of a configured build.
build="$KORVEX_ROOT/build-tidy"
cmake -S "$KORVEX_ROOT" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKORVEX_BUILD_BENCH=ON >/dev/null
# moc's and the tests' generated files must exist for the sources to parse.
cmake --build "$build" -j "$(nproc)" >/dev/null

# Every tracked source that the build compiles (the fuzz target is built
# by its own stage with clang and is not in this build's commands).
mapfile -t units < <(grep -o '"file": "[^"]*"' "$build/compile_commands.json" | sed 's/"file": "//; s/"$//' |
    sed "s|^$KORVEX_ROOT/||" | sort -u | grep -Fx -f <(git ls-files '*.cpp' '*.c'))
echo "clang-tidy: ${#units[@]} translation units"
log="$build/clang-tidy.log"
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>&1 || {
    grep -E 'warning:|error:' "$log" | sort -u
    echo "clang-tidy found problems (full output: $log)"
    exit 1
}
echo "clang-tidy: no warnings"
