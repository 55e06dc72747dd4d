#!/usr/bin/env bash
# Puts a benchmark's results into docs/performance.md, in place of what the
# run before left between the lines <!-- bench:NAME begin --> and
# <!-- bench:NAME end -->, with the command and the date of the run: the page
# always shows the latest run's figures. The run scripts call it last.
#
#     bash bench/publish.sh NAME RESULTS-FILE COMMAND...
#
# KORVEX_BENCH_PAGE names another page to write (for a trial run).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 NAME RESULTS-FILE COMMAND..." >&2; exit 2; }
name=$1 results=$2
shift 2
page=${KORVEX_BENCH_PAGE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/docs/performance.md}
begin="<!-- bench:$name begin -->"
end="<!-- bench:$name end -->"
for marker in "$begin" "$end"; do
    [ "$(grep -cxF -- "$marker" "$page")" -eq 1 ] || { echo "$0: $page needs one line $marker" >&2; exit 1; }
done

block=$(mktemp)
new=$(mktemp "$page.XXXXXX")
trap 'rm -f "$block" "$new"' EXIT
{
    printf '\nFrom `%s`, run on %s:\n\n' "$*" "$(date -u '+%Y-%m-%d')"
    cat "$results"
    echo
} >"$block"
awk -v begin="$begin" -v end="$end" -v block="$block" '
    $0 == begin { print; while ((getline line < block) > 0) print line; inside = 1; next }
    $0 == end { inside = 0 }
    !inside' "$page" >"$new"
chmod --reference="$page" "$new"
mv "$new" "$page"
echo "figures written into $page"
