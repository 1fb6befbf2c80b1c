#!/usr/bin/env bash
# Builds everything and runs the whole test suite with CTest (under a virtual
# display when there is none, for the tests that show windows).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"

cd "$top/build"
jobs=$(nproc 2>/dev/null || echo 2)

if [ -n "${DISPLAY:-}" ]; then
    ctest --output-on-failure -j "$jobs"
else
    xvfb-run -a ctest --output-on-failure -j "$jobs"
fi
