#!/usr/bin/env bash
# Installs a build into a temporary directory and builds a program of its own against the
# installed CMake package (tests/install/outside): find_package(vedo) gives vedo::vedo, the
# program links libvedo alone, and its search finds the alignments vedo -d 2 prints.
#
#   check_package.sh CMAKE CXX BUILD_DIR SOURCE_DIR LIBDIR INCLUDEDIR [SANITIZERS]
#
# With SANITIZERS (the -fsanitize list of the build), the outside program is built with them too:
# their runtime must come first in the program that loads the instrumented library.
set -u
cmake=$1 cxx=$2 build=$3 source=$4 libdir=$5 includedir=$6 sanitizers=${7:-}
sanitize_flags=()
if [ -n "$sanitizers" ]; then
    sanitize_flags=("-DCMAKE_CXX_FLAGS=-fsanitize=$sanitizers"
        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$sanitizers")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vedo-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install failed"
    exit 1
fi
for f in "$includedir/vedo/vedo.h" "$libdir/cmake/vedo/vedoConfig.cmake" \
    "$libdir/cmake/vedo/vedoConfigVersion.cmake" "$libdir/cmake/vedo/vedoTargets.cmake"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix/$libdir"/libvedo.so* >/dev/null 2>&1 || fail "libvedo.so not installed"
# The public header stands alone: nothing of src/ installed beside it.
[ "$(cd "$prefix/$includedir" && find . -type f)" = "./vedo/vedo.h" ] ||
    fail "headers installed: $(cd "$prefix/$includedir" && find . -type f | tr '\n' ' ')"

# The outside program, from the installed package only.
if ! "$cmake" -S "$source/tests/install/outside" -B "$work/outside" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" "${sanitize_flags[@]}" \
    >"$work/configure.log" 2>&1 ||
    ! "$cmake" --build "$work/outside" >"$work/build.log" 2>&1; then
    cat "$work/configure.log" "$work/build.log"
    echo "FAIL: the outside program does not build against the installed package"
    exit 1
fi
outside=$work/outside/outside

# Its alignments are those of the command line's -d 2, in the same order.
a=$source/examples/genome_a.fa b=$source/examples/genome_b.fa
"$build/vedo" -d 2 "$a" "$b" 2>/dev/null | grep -v '^#' |
    awk -F'\t' -v OFS='\t' '{print $1, $2, $7, $8, $9, $10}' >"$work/program.txt"
"$outside" "$a" "$b" >"$work/outside.txt" 2>"$work/outside.err" ||
    fail "the outside program failed: $(cat "$work/outside.err")"
[ -s "$work/program.txt" ] || fail "vedo -d 2 printed no alignment"
cmp -s "$work/program.txt" "$work/outside.txt" ||
    fail "the outside program's alignments differ from vedo -d 2's:
$(diff "$work/program.txt" "$work/outside.txt")"

# A failure reaches it as a vedo::error with the command line's text and status.
"$outside" "$work/no-such-file.fa" >/dev/null 2>"$work/missing.err"
status=$?
[ "$status" = 1 ] || fail "a missing file: status $status"
grep -q "no-such-file.fa" "$work/missing.err" || fail "a missing file: $(cat "$work/missing.err")"

[ "$failed" = 0 ] && echo "outside program built against $prefix: $(wc -l <"$work/outside.txt") alignments"
exit $failed
