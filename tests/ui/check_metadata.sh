#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo in packaging/: each passes its
# validator without a single remark, and they agree with each other, with
# the icon and with the project's version.
#
#   check_metadata.sh PACKAGING_DIR VERSION
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PACKAGING_DIR VERSION" >&2; exit 2; }
dir=$1
version=$2
id=org.korvexpanel.Panel
desktop="$dir/$id.desktop"
metainfo="$dir/$id.metainfo.xml"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in desktop-file-validate:desktop-file-utils appstreamcli:appstream rsvg-convert:librsvg2-bin; do
    command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing; install the package ${tool#*:}"
done

# desktop-file-validate exits 0 on warnings and hints: any output fails.
remarks=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$remarks" ] || fail "desktop-file-validate: $remarks"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate failed"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = korvex-panel ] || fail "the desktop entry runs \"$(key Exec)\""
[ -f "$dir/$(key Icon).svg" ] || fail "the desktop entry's icon $(key Icon) is not in $dir"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
    || fail "the metainfo does not launch $id.desktop"
grep -q "<binary>$(key Exec)</binary>" "$metainfo" || fail "the metainfo does not provide $(key Exec)"
# The newest release, listed first, is the project's version.
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, the project is $version"
# The icon renders, at each size a desktop draws it, to a PNG of that size.
# rsvg-convert fails on an SVG it cannot read in full.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
    png="$work/icon-$size.png"
    rsvg-convert --width="$size" --height="$size" --output="$png" "$dir/$(key Icon).svg" \
        || fail "the icon does not render at $size px"
    # The PNG header: signature, then the IHDR chunk's width and height.
    read -r signature width height < <(od -An -tx1 -j0 -N8 "$png" | tr -d ' \n'; echo -n ' ';
        od -An -tu4 --endian=big -j16 -N8 "$png")
    [ "$signature" = 89504e470d0a1a0a ] || fail "the icon at $size px is not a PNG"
    [ "$width $height" = "$size $size" ] || fail "the icon at $size px renders at ${width}x${height}"
done
echo "metadata: passed"
