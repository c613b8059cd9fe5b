#!/usr/bin/env bash
# Rewrites the expected files of the golden command-line cases from the built vedo. Only run it
# on request, and read the diff (git diff tests/cli/expected) before committing anything.
#
#   tests/cli/regen.sh BUILD_DIR [CASE_REGEX]
set -eu
build=${1:?usage: regen.sh BUILD_DIR [CASE_REGEX]}
pattern=${2-.*}
VEDO_CLI_REGEN=1 ctest --test-dir "$build" -R "^cli\\.($pattern)\$" --output-on-failure
