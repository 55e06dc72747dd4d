#!/usr/bin/env bash
# The relative links of the project's Markdown pages lead somewhere: each
# linked file exists, and each #anchor is a heading of the page it points
# into (as GitHub makes anchors: lower case, punctuation dropped, spaces as
# '-'). Links to other sites are not followed. With no page named, every
# page of the source tree, else each page given.
#
#   check_links.sh SOURCE_DIR [PAGE...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 SOURCE_DIR [PAGE...]" >&2; exit 2; }
cd "$1"
shift
if [ $# -gt 0 ]; then
    pages=("$@")
else
    # Every page of the tree, new ones too; build folders are ignored by git.
    mapfile -t pages < <(git ls-files --cached --others --exclude-standard '*.md' 2>/dev/null ||
        find . -name '*.md' ! -path './build*' | sed 's|^\./||')
fi
[ ${#pages[@]} -gt 0 ] || { echo "no Markdown pages found" >&2; exit 1; }

anchors() { # PAGE: the anchor of each of its headings, outside code blocks
    awk '/^```/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

broken=0
for page in "${pages[@]}"; do
    folder=$(dirname "$page")
    # Each ](target) outside code: fenced blocks and indented lines are
    # left out, and so are `code spans`.
    targets=$(awk '/^```/ { fenced = !fenced; next } !fenced && !/^(    |\t)/' "$page" |
        sed 's/`[^`]*`//g' | grep -o '](\([^) ]*\))' | sed 's/^](//; s/)$//' || true)
    for target in $targets; do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
        file=${target%%#*}
        anchor=
        [ "$file" = "$target" ] || anchor=${target#*#}
        if [ -z "$file" ]; then
            path=$page
        else
            path=$folder/$file
        fi
        if [ ! -e "$path" ]; then
            echo "$page: the link to $target leads to no file ($path)"
            broken=$((broken + 1))
        elif [ -n "$anchor" ] && ! anchors "$path" | grep -qxF -- "$anchor"; then
            echo "$page: the link to $target names no heading of $path"
            broken=$((broken + 1))
        fi
    done
done
[ "$broken" -eq 0 ] || { echo "$broken broken links"; exit 1; }
echo "${#pages[@]} pages, every relative link resolves"
