#!/usr/bin/env bash
# One reference case: runs vedo on real sequences and compares its results with the record of
# expected.tsv, so that any change in the results of a search shows at once.
#
#   check.sh VEDO DATA_DIR CASE             compare with expected.tsv
#   check.sh --record VEDO DATA_DIR CASE    print the record of this run instead (see regen.sh)
#
# CASE is a name of cases.tsv. The case runs in a fresh directory where its data files are
# linked by their bare names, so that no path of this machine reaches the results. A record
# holds, tab-separated:
#
#   case  status  stdout-sha256  stdout-lines  stderr-sha256  stderr-lines  file-sha256  file-lines
#
# where "file" is the results file named by -o ("-" when the case has none) and the standard
# error is first brought to the part that does not depend on timing or on threads (see below).
#
# DATA_DIR is where the real sequences are unless VEDO_DATA is set in the environment, which
# wins. Exit status: 0 when the run matches its record, 1 when it does not, 77 (skipped) when the
# data directory is absent (1 instead when VEDO_REQUIRE_DATA=1), 2 on a usage error or a case
# without a record.
#
# With VEDO_REFERENCE_KEEP=DIR the captured streams and results file are copied into DIR/CASE/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cases=$here/cases.tsv
expected=$here/expected.tsv

record_only=0
if [ "${1-}" = "--record" ]; then
    record_only=1
    shift
fi
if [ $# -ne 3 ]; then
    echo "usage: check.sh [--record] VEDO DATA_DIR CASE" >&2
    exit 2
fi
vedo=$1 data=${VEDO_DATA:-$2} name=$3

if [ ! -d "$data" ]; then
    if [ "${VEDO_REQUIRE_DATA-}" = 1 ]; then
        echo "FAIL: data directory $data not found; VEDO_REQUIRE_DATA=1 requires the real sequences"
        exit 1
    fi
    echo "SKIP: data directory $data not found; the reference cases need the real sequences"
    exit 77
fi
data=$(cd "$data" && pwd)
vedo=$(cd "$(dirname "$vedo")" && pwd)/$(basename "$vedo")
if [ ! -x "$vedo" ]; then
    echo "no executable vedo at $vedo" >&2
    exit 2
fi

# The case line: name, files, options (the last field may be empty).
line=$(awk -F'\t' -v n="$name" '!/^#/ && $1 == n { print; exit }' "$cases")
if [ -z "$line" ]; then
    echo "no case '$name' in $cases" >&2
    exit 2
fi
IFS=$'\t' read -r _ files options <<< "$line"
read -r -a file_list <<< "$files"
read -r -a option_list <<< "${options-}"

# The results file named by -o, if any.
results_file=""
for ((i = 0; i < ${#option_list[@]}; i++)); do
    if [ "${option_list[i]}" = "-o" ] && [ $((i + 1)) -lt ${#option_list[@]} ]; then
        results_file=${option_list[i + 1]}
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run" "$scratch/capture"
for f in "${file_list[@]}"; do
    if [ ! -f "$data/$f" ]; then
        echo "data file $data/$f of case $name not found" >&2
        exit 2
    fi
    ln -s "$data/$f" "$scratch/run/$(basename "$f")"
done
names=()
for f in "${file_list[@]}"; do names+=("$(basename "$f")"); done

set +e
(cd "$scratch/run" && "$vedo" "${names[@]}" "${option_list[@]}" \
    > "$scratch/capture/out" 2> "$scratch/capture/err")
status=$?
set -e

# The standard error without what varies from run to run:
# - before the first line of dashes comes the run log: the warnings, and the progress dots that
#   the strand threads print while they scan. Dots land between the pieces of other messages,
#   so they are dropped at either end of a line, and so are blank lines. The two threads of a
#   chunk (and the chunks searched side by side) may each print the "-O limit reached" warning
#   and the new threshold, in either order and a varying number of times: those lines are kept
#   as their set of distinct lines, after the rest of the log.
# - after it come the header and the parameters, kept as they are, then one block of counts and
#   processor times for each search slot, and the real time: dropped, since which chunks a slot
#   searched depends on the scheduling.
stable_err() {
    local limit='^\* Warning : "-O limit reached|^the score threshold is now'
    awk '/^-----+$/ { exit } { print }' "$1" |
        sed -E 's/^\.+//; s/[. ]+$//' | { grep -v '^$' || true; } > "$scratch/capture/log"
    { grep -Ev "$limit" "$scratch/capture/log" || true; }
    { grep -E "$limit" "$scratch/capture/log" || true; } | LC_ALL=C sort -u
    awk 'seen && !/^  ----$|^  -$|^  # |cpu-time = |real-time spent = / { print }
         /^-----+$/ && !seen { seen = 1; print }' "$1"
}
stable_err "$scratch/capture/err" > "$scratch/capture/err.stable"

digest() { sha256sum < "$1" | cut -d' ' -f1; }
lines() { wc -l < "$1" | tr -d ' '; }

file_sha=- file_lines=-
if [ -n "$results_file" ]; then
    if [ -f "$scratch/run/$results_file" ]; then
        file_sha=$(digest "$scratch/run/$results_file")
        file_lines=$(lines "$scratch/run/$results_file")
    else
        file_sha=missing file_lines=0
    fi
fi
actual=$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$name" "$status" \
    "$(digest "$scratch/capture/out")" "$(lines "$scratch/capture/out")" \
    "$(digest "$scratch/capture/err.stable")" "$(lines "$scratch/capture/err.stable")" \
    "$file_sha" "$file_lines")

if [ -n "${VEDO_REFERENCE_KEEP-}" ]; then
    mkdir -p "$VEDO_REFERENCE_KEEP/$name"
    cp "$scratch/capture/out" "$scratch/capture/err" "$scratch/capture/err.stable" \
        "$VEDO_REFERENCE_KEEP/$name/"
    if [ -n "$results_file" ] && [ -f "$scratch/run/$results_file" ]; then
        cp "$scratch/run/$results_file" "$VEDO_REFERENCE_KEEP/$name/"
    fi
fi

if [ $record_only = 1 ]; then
    printf '%s\n' "$actual"
    exit 0
fi

want=$(awk -F'\t' -v n="$name" '!/^#/ && $1 == n { print; exit }' "$expected")
if [ -z "$want" ]; then
    echo "no record for case '$name' in $expected; record it with regen.sh" >&2
    exit 2
fi
if [ "$want" = "$actual" ]; then
    exit 0
fi

echo "case $name: the results differ from the record in expected.tsv"
echo "  run: (cd $data && $vedo ${file_list[*]} ${option_list[*]})"
IFS=$'\t' read -r -a w <<< "$want"
IFS=$'\t' read -r -a a <<< "$actual"
labels=(case "exit status" "stdout sha256" "stdout lines" "stderr sha256" "stderr lines"
        "file sha256" "file lines")
printf '  %-14s %-66s %s\n' "" expected actual
for i in 1 2 3 4 5 6 7; do
    mark=""
    if [ "${w[i]-}" != "${a[i]-}" ]; then mark="  <-- differs"; fi
    printf '  %-14s %-66s %s%s\n' "${labels[i]}" "${w[i]-}" "${a[i]-}" "$mark"
done
if [ "${w[2]-}${w[3]-}" != "${a[2]}${a[3]}" ]; then
    echo "--- head of the actual standard output:"
    head -n 20 "$scratch/capture/out"
fi
if [ "${w[4]-}${w[5]-}" != "${a[4]}${a[5]}" ]; then
    echo "--- head of the actual standard error (as compared):"
    head -n 40 "$scratch/capture/err.stable"
fi
if [ "${w[6]-}${w[7]-}" != "${a[6]}${a[7]}" ] && [ -f "$scratch/run/$results_file" ]; then
    echo "--- head of the actual $results_file:"
    head -n 20 "$scratch/run/$results_file"
fi
echo "(set VEDO_REFERENCE_KEEP=DIR to keep the whole output; if the change is intended, see regen.sh)"
exit 1
