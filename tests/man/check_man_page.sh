#!/usr/bin/env bash
# Keeps the man page and the program from drifting apart:
#   - every option of the help screen (vedo -h) has an entry in the page;
#   - every spelling an entry shows, short or long, is one the program accepts;
#   - where groff is installed, the page renders without a warning.
#
#   check_man_page.sh VEDO PAGE
set -u
vedo=$1 page=$2
failed=0

help=$("$vedo" -h 2>&1 >/dev/null)
options=$(printf '%s\n' "$help" | grep -oE '^ +-[A-Za-z]( |$)' | tr -d ' ' | sort -u)
if [ -z "$options" ]; then
    echo "no option found in the help screen of $vedo"
    exit 1
fi

# An entry is a heading line of the page, ".B \-X" or ".BR \-X ...", where roff writes - as \-.
headings=$(grep -E '^\.BR? \\-' "$page")
count=0
for option in $options; do
    count=$((count + 1))
    if ! printf '%s\n' "$headings" | grep -qE "^\.BR? \\\\${option}( |$)"; then
        echo "the help screen lists $option, the man page has no entry for it"
        failed=1
    fi
done

# Each spelling of the entries, given alone before -h: an unknown one is refused as such.
spellings=$(printf '%s\n' "$headings" | sed 's/\\-/-/g' | grep -oE ' --?[A-Za-z][A-Za-z-]*' |
    tr -d ' ' | sort -u)
for spelling in $spellings; do
    if "$vedo" "$spelling" -h 2>&1 | grep -qF "\"$spelling\" is not a valid argument"; then
        echo "the man page documents $spelling, which the program does not accept"
        failed=1
    fi
done

if command -v groff > /dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "groff warns about the man page:"
        printf '%s\n' "$warnings"
        failed=1
    fi
else
    echo "groff not found: rendering not checked"
fi

if [ "$failed" = 0 ]; then
    echo "man page: $count options of the help screen documented, $(printf '%s\n' "$spellings" |
        wc -l) spellings accepted"
fi
exit $failed
