#!/usr/bin/env bash
# One golden command-line case: runs vedo in a fresh directory (where the fixtures are linked by
# their file names) and compares its standard error, standard output and exit status with
# expected/<name>.err, expected/<name>.out (empty when absent) and the expected status.
#
#   run_case.sh VEDO TESTS_DIR NAME STATUS [--keep FILE] -- ARGS...
#
# --keep FILE  creates FILE with a known line before the run and checks that it is unchanged.
# An argument @repeat:N:C@ stands for the character C written N times.
# A line @HELP@ in an expected file stands for the whole of expected/help.err, the screen of -h;
# a line @USAGE@ for its classic part, which a refused command line prints (the lines before the
# blank line that opens the long options).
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

# The classic part of the help screen.
awk '/^\*  long options/ { exit } { print }' "$expected/help.err" | sed '$d' > "$scratch/usage"

# Whether the captured stream ends with the screen; if so, writes what comes before it as target,
# then the placeholder line.
store_with_screen() {
    local captured=$1 target=$2 screen=$3 placeholder=$4
    local screen_size total
    screen_size=$(wc -c < "$screen")
    total=$(wc -c < "$captured")
    if [ "$total" -ge "$screen_size" ] && tail -c "$screen_size" "$captured" | cmp -s - "$screen"
    then
        head -c $((total - screen_size)) "$captured" > "$target"
        echo "$placeholder" >> "$target"
        return 0
    fi
    return 1
}

# Writes a captured stream as an expected file, a trailing default help screen as @HELP@ and a
# trailing default classic screen as @USAGE@.
store() {
    local captured=$1 target=$2
    if [ "$target" = "$expected/help.err" ]; then
        cp "$captured" "$target"
        return
    fi
    store_with_screen "$captured" "$target" "$expected/help.err" "@HELP@" ||
        store_with_screen "$captured" "$target" "$scratch/usage" "@USAGE@" ||
        cp "$captured" "$target"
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
        elif [ "$line" = "@USAGE@" ]; then
            cat "$scratch/usage"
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
