#!/usr/bin/env bash
# Keeps the man page and the program from drifting apart:
#   - every option of the help screen (vedo -h) has an entry in the page: each option of the
#     classic screen, each long option of its second part (with its --name=value form when it
#     takes a value), each long spelling beside the short one it is listed with;
#   - every entry of the page is an option of the help screen;
#   - every spelling an entry shows, short or long, is one the program accepts;
#   - where groff is installed, the page renders without a warning.
#
#   check_man_page.sh VEDO PAGE
set -u
vedo=$1 page=$2
failed=0

help=$("$vedo" -h 2>&1 >/dev/null)
# The classic screen, the long options and the long spellings of the classic options.
classic=$(printf '%s\n' "$help" | awk '/^\*  long options/ { exit } { print }')
long_part=$(printf '%s\n' "$help" | awk '/^\*  long spellings/ { exit } found { print }
    /^\*  long options/ { found = 1 }')
pairs=$(printf '%s\n' "$help" | awk 'found { print } /^\*  long spellings/ { found = 1 }' |
    tr ',' '\n' | sed 's/^ *//; /^$/d')

options=$(printf '%s\n' "$classic" | grep -oE '^ +-[A-Za-z]( |$)' | tr -d ' ' | sort -u)
long_options=$(printf '%s\n' "$long_part" | grep -oE '^      --[A-Za-z][A-Za-z-]*( <)?' |
    sed 's/^ *//')
if [ -z "$options" ] || [ -z "$long_options" ] || [ -z "$pairs" ]; then
    echo "the help screen of $vedo lacks its options, its long options or its long spellings"
    exit 1
fi

# An entry is the heading line of a .TP paragraph, ".B \-X" or ".BR \-X ...", where roff writes
# - as \-.
entries=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page" | grep -E '^\.BR? \\-')
roff() { printf '%s' "$1" | sed 's/-/\\-/g'; }
# Whether an entry starts with $1 followed by a blank or nothing ($1 taken literally).
has_entry() {
    printf '%s\n' "$entries" | HEAD="$1" awk 'BEGIN { h = ENVIRON["HEAD"]; n = length(h) }
        index($0, h) == 1 && (length($0) == n || substr($0, n + 1, 1) == " ") { found = 1 }
        END { exit !found }'
}

count=0
for option in $options; do
    count=$((count + 1))
    if ! has_entry ".B $(roff "$option")" && ! has_entry ".BR $(roff "$option")"; then
        echo "the help screen lists $option, the man page has no entry for it"
        failed=1
    fi
done

while read -r name value; do
    count=$((count + 1))
    escaped=$(roff "$name")
    if ! has_entry ".B $escaped" && ! has_entry ".BR $escaped"; then
        echo "the help screen lists $name, the man page has no entry for it"
        failed=1
    elif [ -n "$value" ] && ! printf '%s\n' "$entries" | grep -F "$escaped " |
        grep -qF "$escaped="; then
        echo "the man page entry of $name does not show its $name=value form"
        failed=1
    fi
done <<< "$long_options"

while read -r short_name long_name; do
    if ! has_entry ".BR $(roff "$short_name") \", \" $(roff "$long_name")"; then
        echo "the help screen lists $short_name as $long_name, the man page has no entry for both"
        failed=1
    fi
done <<< "$pairs"

# Each entry names an option of the help screen by its first spelling.
listed=$(printf '%s\n%s\n' "$options" "$(printf '%s\n' "$long_options" | cut -d' ' -f1)")
while read -r entry; do
    first=$(printf '%s\n' "$entry" | sed 's/\\-/-/g' | awk '{ print $2 }')
    if ! printf '%s\n' "$listed" | grep -qxF -- "$first"; then
        echo "the man page has an entry for $first, which the help screen does not list"
        failed=1
    fi
done <<< "$entries"

# Each spelling of the headings, given alone before -h: an unknown one is refused as such.
headings=$(grep -E '^\.BR? \\-' "$page")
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
    echo "man page: $count options of the help screen documented, $(printf '%s\n' "$pairs" |
        wc -l) long spellings paired, $(printf '%s\n' "$spellings" | wc -l) spellings accepted"
fi
exit $failed
