#!/usr/bin/env bash
# Installs a build into a temporary directory and uses what was installed as a user would:
#   - cmake --install puts exactly the program, the man page and (when built) the Python package
#     under the prefix, nothing outside it;
#   - the installed program, run from elsewhere, prints the same results as the build's;
#   - man finds the installed page by name under the prefix's MANPATH and renders it without a
#     warning (skipped, status 77, when man is absent);
#   - the installed Python package imports from its site directory and finds the alignments the
#     installed program prints.
#
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR BINDIR MANDIR LIBDIR INCLUDEDIR [PYTHON PYTHON_DIR]
set -u
cmake=$1 build=$2 source=$3 bindir=$4 mandir=$5 libdir=$6 includedir=$7 python=${8:-} pydir=${9:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/vedo-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The destination is staged under DESTDIR: a destination written as an absolute path would land
# outside the prefix (and be reported) instead of in the machine's own directories.
prefix=/opt/vedo-install-test
root=$work/root
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

if ! DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install failed"
    exit 1
fi

# ---- what was installed, and where
version=$(sed -n 's/^project(vedo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
expected="$bindir/vedo
$bindir/vedo-merge
$mandir/man1/vedo.1
$includedir/vedo/vedo.h
$libdir/libvedo.so
$libdir/libvedo.so.${version%%.*}
$libdir/libvedo.so.$version
$libdir/cmake/vedo/vedoConfig.cmake
$libdir/cmake/vedo/vedoConfigVersion.cmake
$libdir/cmake/vedo/vedoTargets.cmake
$libdir/cmake/vedo/vedoTargets-$(echo "${VEDO_BUILD_TYPE:-release}" | tr '[:upper:]' '[:lower:]').cmake"
if [ -n "$python" ]; then
    suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
    expected="$expected
$pydir/vedo/__init__.py
$pydir/vedo/_vedo$suffix"
fi
expected=$(printf '%s\n' "$expected" | sort)
installed=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
inside=$(printf '%s\n' "$installed" | sed -n "s|^${prefix#/}/||p")
outside=$(printf '%s\n' "$installed" | grep -v "^${prefix#/}/")
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
[ "$inside" = "$expected" ] ||
    fail "installed files differ from the expected ones:$(diff <(echo "$expected") <(echo "$inside"))"

bin=$root$prefix/$bindir/vedo
page=$root$prefix/$mandir/man1/vedo.1
[ -x "$bin" ] || fail "$bin is not executable"

# ---- the installed program, from another directory, against the build's
a=$source/examples/genome_a.fa b=$source/examples/genome_b.fa
for format in 1 2 5; do
    (cd "$work" && "$bin" -d "$format" "$a" "$b" >"$work/installed.out" 2>"$work/installed.err")
    status=$?
    "$build/vedo" -d "$format" "$a" "$b" >"$work/built.out" 2>/dev/null
    [ "$status" = 0 ] || fail "installed vedo -d $format: status $status: $(cat "$work/installed.err")"
    [ -s "$work/installed.out" ] || fail "installed vedo -d $format printed no results"
    cmp -s "$work/installed.out" "$work/built.out" ||
        fail "installed vedo -d $format prints other results than the build's"
done
version=$("$bin" -v 2>&1)
[ "$version" = "$("$build/vedo" -v 2>&1)" ] || fail "installed vedo -v says \"$version\""

# ---- the Python module
if [ -n "$python" ]; then
    "$build/vedo" -d 2 "$a" "$b" 2>/dev/null | grep -v '^#' |
        awk -F'\t' '{print $7, $8, $9, $10}' >"$work/binary.coords"
    if ! PYTHONPATH=$root$prefix/$pydir "$python" - "$root$prefix/$pydir" "$a" "$b" \
        >"$work/module.coords" 2>"$work/module.err" <<'EOF'; then
import os, sys
import vedo
site, a, b = sys.argv[1:]
if os.path.dirname(os.path.dirname(os.path.realpath(vedo.__file__))) != os.path.realpath(site):
    sys.exit("vedo imported from %s, not from the installed %s" % (vedo.__file__, site))
for r in vedo.search(a, b):
    print(r.qstart, r.qend, r.sstart, r.send)
EOF
        fail "the installed Python module: $(cat "$work/module.err")"
    fi
    [ -s "$work/binary.coords" ] || fail "vedo -d 2 printed no alignment"
    cmp -s "$work/binary.coords" "$work/module.coords" ||
        fail "the installed module's alignments differ from the program's:
$(diff "$work/binary.coords" "$work/module.coords")"
fi

# ---- the man page, installed and found by name
cmp -s "$page" "$source/doc/vedo.1" || fail "the installed man page is not doc/vedo.1"
if ! command -v man >/dev/null; then
    [ "$failed" = 0 ] || exit 1
    echo "man not found (Debian package man-db): the installed page was not rendered"
    exit 77
fi
found=$(MANPATH=$root$prefix/${mandir} man -w vedo 2>&1)
[ "$found" = "$page" ] || fail "man -w vedo under the prefix's MANPATH gives \"$found\""
# man -l renders it as a user reads it; groff's warnings (all of them) go to the error stream.
MANWIDTH=80 MANROFFOPT=-ww man -l "$page" >"$work/page.txt" 2>"$work/page.err"
status=$?
[ "$status" = 0 ] || fail "man -l: status $status"
[ ! -s "$work/page.err" ] || fail "man -l warns: $(cat "$work/page.err")"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS; do
    grep -q "^$heading" "$work/page.txt" || fail "the rendered page has no $heading section"
done

[ "$failed" = 0 ] && echo "installed under $prefix: $(printf '%s\n' "$inside" | tr '\n' ' ')"
exit $failed
