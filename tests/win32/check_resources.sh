#!/usr/bin/env bash
# The resources that Explorer, the taskbar and the version tools read, with
# wrestool and icotool (icoutils): the program's icon group holds the sizes
# 16, 32, 48 and 256, and the program, any further programs and the
# simulated QZ_USB2k.dll each carry version information: the product's
# version in its numbers and in its strings, its own file name, and a
# description, company and copyright.
#
#   check_resources.sh VERSION PROGRAM.exe [OTHER.exe...] QZ_USB2k.dll
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 VERSION PROGRAM [OTHER...] DLL" >&2; exit 2; }
version=$1 program=$2
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The value of a string of the version information: the UTF-16 string after
# its name.
version_string() { # BLOB NAME
    strings -el -n 1 "$1" | awk -v name="$2" 'found {print; exit} $0 == name {found = 1}'
}

# The four numbers of VS_FIXEDFILEINFO's file (0) or product (8) version,
# read after its signature 0xFEEF04BD as 16-bit halves: minor, major, build,
# patch.
fixed_version() { # BLOB 0|8
    local hex at words
    hex=$(od -An -v -tx1 "$1" | tr -d ' \n')
    at=${hex%%bd04effe*}
    [ "$at" != "$hex" ] || return 0
    read -r -a words < <(od -An -tu2 -j $((${#at} / 2 + 8 + $2)) -N 8 "$1")
    echo "${words[1]}.${words[0]}.${words[3]}.${words[2]}"
}

check_version() { # FILE
    local file=$1 blob name value
    blob="$tmp/$(basename "$file").version"
    wrestool -x --raw --type=16 "$file" >"$blob" 2>/dev/null || true
    [ -s "$blob" ] || { fail "$file has no version resource"; return; }
    for name in ProductVersion FileVersion; do
        value=$(version_string "$blob" "$name")
        [ "$value" = "$version" ] || fail "$file: $name is \"$value\", not $version"
    done
    value=$(version_string "$blob" OriginalFilename)
    [ "$value" = "$(basename "$file")" ] || fail "$file: OriginalFilename is \"$value\""
    for name in ProductName FileDescription CompanyName LegalCopyright; do
        [ -n "$(version_string "$blob" "$name")" ] || fail "$file: no $name"
    done
    for at in 0 8; do
        value=$(fixed_version "$blob" "$at")
        [ "$value" = "$version.0" ] || fail "$file: the version numbers read \"$value\", not $version.0"
    done
    echo "$file: version $(version_string "$blob" ProductVersion) ($(fixed_version "$blob" 0)), $(version_string "$blob" FileDescription)"
}

# The program's icon: icon group 1, the one the window class loads and the
# first one, which Explorer shows.
wrestool -l "$program" | grep -q -- '--type=14 --name=1 ' || fail "$program has no icon group 1"
wrestool -x --type=14 --name=1 "$program" >"$tmp/program.ico" 2>/dev/null || true
sizes=$(icotool -l "$tmp/program.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16 32 48 256 " ] || fail "$program: the icon's sizes are [$sizes], not 16 32 48 256"
echo "$program: icon at ${sizes% }"

for file in "$@"; do
    check_version "$file"
done

[ "$failures" -eq 0 ] || exit 1
echo "resource checks: passed"
