#!/usr/bin/env bash
# Builds the fuzzing harnesses in build-fuzz and runs each of them for a bounded time.
#
#   fuzz/run.sh [seconds per harness, default 60]
#
# Every input kept under fuzz/regressions/<harness>/ is replayed first and must pass. Then each
# harness fuzzes from its seed corpus (fuzz/corpus/<harness>/, left untouched: new inputs go to
# build-fuzz/fuzz-work/<harness>/corpus). A crash, a broken invariant, a leak, a hang or an
# exhausted memory limit leaves its input in build-fuzz/fuzz-work/<harness>/artifacts and makes
# the script exit with status 1 once every harness has run; copy such an input to
# fuzz/regressions/<harness>/ when the fault is fixed, so that it keeps being replayed.
set -uo pipefail

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run.sh [seconds per harness]" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
harnesses=(fuzz_fasta fuzz_cmdline fuzz_run)

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVEDO_FUZZ=ON -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; echo "fuzz: configuration failed" >&2; exit 1; }
ninja -C "$build" "${harnesses[@]}" || { echo "fuzz: build failed" >&2; exit 1; }

# Harness-specific options: the command-line harness gets the option spellings as a dictionary
# and room for a file name longer than its buffer; the reader gets room for the example files;
# the whole-run harness takes inputs of any length at once (a short input picks few options).
extra_options() {
    case "$1" in
    fuzz_fasta) echo "-max_len=8192" ;;
    fuzz_cmdline) echo "-dict=$root/fuzz/cmdline.dict -max_len=20000" ;;
    fuzz_run) echo "-max_len=512 -len_control=0" ;;
    esac
}

# Everything a harness allocates is freed by the end of its input, so leaks are looked for, even
# when the caller's ASAN_OPTIONS turned them off for its own runs (the last setting wins).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"

failed=()
for h in "${harnesses[@]}"; do
    bin=$build/fuzz/$h
    work=$build/fuzz-work/$h
    mkdir -p "$work/corpus" "$work/artifacts"

    shopt -s nullglob
    regressions=("$root/fuzz/regressions/$h"/*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "== $h: replaying ${#regressions[@]} regression input(s)"
        if ! (cd "$work" && "$bin" -rss_limit_mb=2048 -timeout=60 "${regressions[@]}" \
            >"$work/regressions.log" 2>&1); then
            tail -n 60 "$work/regressions.log" >&2
            echo "fuzz: $h fails on a regression input (log: $work/regressions.log)" >&2
            failed+=("$h (regressions)")
        fi
    fi

    echo "== $h: fuzzing for $seconds s"
    # shellcheck disable=SC2046
    (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 $(extra_options "$h") \
        "$work/corpus" "$root/fuzz/corpus/$h" >"$work/fuzz.log" 2>&1)
    status=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|Done )' "$work/fuzz.log" || true
    if [ $status -ne 0 ]; then
        tail -n 80 "$work/fuzz.log" >&2
        echo "fuzz: $h stopped with status $status; inputs in $work/artifacts" >&2
        failed+=("$h")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: every harness ran for $seconds s without a fault"
