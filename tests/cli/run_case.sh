#!/usr/bin/env bash
# One golden command-line case: runs vedo in a fresh directory (where the fixtures are linked by
# their file names) and compares its standard error, standard output and exit status with
# expected/<name>.err, expected/<name>.out (empty when absent) and the expected status.
#
#   run_case.sh VEDO TESTS_DIR NAME STATUS [--keep FILE] -- ARGS...
#
# --keep FILE  creates FILE with a known line before the run and checks that it is unchanged.
# An argument @repeat:N:C@ stands for the character C written N times.
# A line @HELP@ in an expected file stands for the whole of expected/help.err.
# With VEDO_CLI_REGEN=1 the expected files are rewritten from this run instead (see regen.sh).
set -u
vedo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tests=$(cd "$2" && pwd)
name=$3 status=$4
shift 4
keep=""
if [ "${1-}" = "--keep" ]; then
    keep=$2
    shift 2
fi
if [ "${1-}" = "--" ]; then shift; fi

expected=$tests/cli/expected
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run" "$scratch/capture"
for fixture in "$tests"/fixtures/*.fa; do
    ln -s "$fixture" "$scratch/run/$(basename "$fixture")"
done

args=()
for a in "$@"; do
    if [[ $a =~ ^@repeat:([0-9]+):(.)@$ ]]; then
        a=$(printf "%${BASH_REMATCH[1]}s" "" | tr ' ' "${BASH_REMATCH[2]}")
    fi
    args+=("$a")
done

kept_line="results of an earlier run"
if [ -n "$keep" ]; then printf '%s\n' "$kept_line" > "$scratch/run/$keep"; fi

(cd "$scratch/run" && "$vedo" "${args[@]}" > "$scratch/capture/out" 2> "$scratch/capture/err")
actual_status=$?

# Writes a captured stream as an expected file, a trailing default help screen as @HELP@.
store() {
    local captured=$1 target=$2 help=$expected/help.err
    local help_size total
    help_size=$(wc -c < "$help")
    total=$(wc -c < "$captured")
    if [ "$target" != "$help" ] && [ "$total" -ge "$help_size" ] &&
        tail -c "$help_size" "$captured" | cmp -s - "$help"; then
        head -c $((total - help_size)) "$captured" > "$target"
        echo "@HELP@" >> "$target"
    else
        cp "$captured" "$target"
    fi
}

if [ "${VEDO_CLI_REGEN-}" = 1 ]; then
    store "$scratch/capture/err" "$expected/$name.err"
    if [ -s "$scratch/capture/out" ]; then
        store "$scratch/capture/out" "$expected/$name.out"
    else
        rm -f "$expected/$name.out"
    fi
    echo "rewrote $expected/$name.err (exit status $actual_status, expected $status)"
    exit 0
fi

expand() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        if [ "$line" = "@HELP@" ]; then
            cat "$expected/help.err"
        else
            printf '%s\n' "$line"
        fi
    done < "$1"
}

failed=0
expand "$expected/$name.err" > "$scratch/capture/want_err"
if ! cmp -s "$scratch/capture/want_err" "$scratch/capture/err"; then
    echo "standard error differs (expected, then actual):"
    diff -u "$scratch/capture/want_err" "$scratch/capture/err" | head -40
    failed=1
fi
if [ -f "$expected/$name.out" ]; then
    expand "$expected/$name.out" > "$scratch/capture/want_out"
else
    : > "$scratch/capture/want_out"
fi
if ! cmp -s "$scratch/capture/want_out" "$scratch/capture/out"; then
    echo "standard output differs (expected, then actual):"
    diff -u "$scratch/capture/want_out" "$scratch/capture/out" | head -40
    failed=1
fi
if [ "$actual_status" != "$status" ]; then
    echo "exit status $actual_status, expected $status"
    failed=1
fi
if [ -n "$keep" ]; then
    if [ "$(cat "$scratch/run/$keep" 2>/dev/null)" != "$kept_line" ]; then
        echo "$keep was changed or removed"
        failed=1
    fi
fi
exit $failed
