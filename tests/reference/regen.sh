#!/usr/bin/env bash
# Rewrites expected.tsv from the results of VEDO on every case of cases.tsv.
#
#   regen.sh VEDO DATA_DIR
#
# The records are the reference: a change in them is a change in what vedo finds or prints.
# Regenerate only for an intended change of results (a new case, a fix that is meant to alter
# alignments, scores or formatting), in the same commit as that change, and say there why the
# results moved. Never regenerate to make a failing reference case pass without knowing why
# it failed: look first at what differs (check.sh prints it; VEDO_REFERENCE_KEEP=DIR keeps the
# whole output) and compare against a build of the previous commit.
#
# Each case is run twice and the two records must agree; a case whose results vary from run to
# run has no place in the reference. The time of each case goes to the standard error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ne 2 ]; then
    echo "usage: regen.sh VEDO DATA_DIR" >&2
    exit 2
fi
vedo=$1 data=$2
if [ ! -d "$data" ]; then
    echo "data directory $data not found" >&2
    exit 2
fi

mapfile -t names < <(awk -F'\t' '!/^#/ && NF > 0 { print $1 }' "$here/cases.tsv")
duplicates=$(printf '%s\n' "${names[@]}" | sort | uniq -d)
if [ -n "$duplicates" ]; then
    echo "cases.tsv names some cases twice: $duplicates" >&2
    exit 2
fi

new=$(mktemp)
trap 'rm -f "$new"' EXIT
{
    echo "# Written by regen.sh from the results of vedo; see check.sh for the fields."
    printf '# case\tstatus\tstdout_sha256\tstdout_lines\tstderr_sha256\tstderr_lines'
    printf '\tfile_sha256\tfile_lines\n'
} > "$new"

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

total_start=$(date +%s.%N)
for name in "${names[@]}"; do
    start=$(date +%s.%N)
    first=$(bash "$here/check.sh" --record "$vedo" "$data" "$name")
    end=$(date +%s.%N)
    second=$(bash "$here/check.sh" --record "$vedo" "$data" "$name")
    if [ "$first" != "$second" ]; then
        printf 'case %s gave different results in two runs:\n%s\n%s\n' \
            "$name" "$first" "$second" >&2
        exit 1
    fi
    printf '%s\n' "$first" >> "$new"
    printf '%-40s %6s s\n' "$name" "$(elapsed "$start" "$end")" >&2
done
total_end=$(date +%s.%N)
printf '%-40s %6s s (each case run twice)\n' total "$(elapsed "$total_start" "$total_end")" >&2

cat "$new" > "$here/expected.tsv"
echo "rewrote $here/expected.tsv (${#names[@]} cases)"
