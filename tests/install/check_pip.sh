#!/usr/bin/env bash
# pip installs the Python package from a copy of the source tree into a new virtual environment,
# with Debian's setuptools and wheel seen through --system-site-packages and nothing fetched
# (the README's command, with --no-deps --no-index); then a fresh interpreter, started elsewhere,
# imports vedo from that environment and finds the alignments the build's vedo prints.
#
#   check_pip.sh PYTHON SOURCE_DIR VEDO
#
# Skipped (status 77) without the venv module, pip, setuptools or wheel (Debian packages
# python3-venv, python3-pip, python3-setuptools, python3-wheel).
set -u
python=$1 source=$2 vedo=$3

for module in venv pip setuptools wheel; do
    if ! "$python" -c "import $module" 2>/dev/null; then
        echo "SKIP: $python has no module $module (Debian package python3-$module)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vedo-pip.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The tree as a fresh checkout has it: no build directory, nothing of git.
mkdir "$work/source"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/source" -xf - ||
    exit 1
if ! "$python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1; then
    cat "$work/venv.log"
    echo "FAIL: python -m venv failed"
    exit 1
fi
if ! (cd "$work/source" && "$work/venv/bin/pip" install --no-build-isolation --no-deps \
    --no-index --no-cache-dir . >"$work/pip.log" 2>&1); then
    tail -40 "$work/pip.log"
    echo "FAIL: pip install failed"
    exit 1
fi

a=$source/examples/genome_a.fa b=$source/examples/genome_b.fa
version=$(sed -n 's/^project(vedo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
"$vedo" -d 2 "$a" "$b" 2>/dev/null | grep -v '^#' | awk -F'\t' '{print $7, $8, $9, $10}' \
    >"$work/binary.coords"
[ -s "$work/binary.coords" ] || fail "vedo -d 2 printed no alignment"
if ! (cd "$work" && env -u PYTHONPATH "$work/venv/bin/python" - "$work/venv" "$version" \
    "$a" "$b" >"$work/module.coords" 2>"$work/module.err") <<'EOF'; then
import importlib.metadata, os, pathlib, sys
import vedo
venv, version, a, b = sys.argv[1:]
if not os.path.realpath(vedo.__file__).startswith(os.path.realpath(venv) + os.sep):
    sys.exit("vedo imported from %s, not from the environment %s" % (vedo.__file__, venv))
if vedo.__version__ != version or importlib.metadata.version("vedo") != version:
    sys.exit("versions: vedo.__version__ %s, metadata %s, CMake %s"
             % (vedo.__version__, importlib.metadata.version("vedo"), version))
for r in vedo.search(pathlib.Path(a), b):
    print(r.qstart, r.qend, r.sstart, r.send)
EOF
    fail "the installed package: $(cat "$work/module.err")"
fi
cmp -s "$work/binary.coords" "$work/module.coords" ||
    fail "the installed package's alignments differ from the program's:
$(diff "$work/binary.coords" "$work/module.coords")"

[ "$failed" = 0 ] &&
    echo "pip installed vedo $version into a virtual environment:" \
        "$(wc -l <"$work/module.coords") alignments"
exit $failed
