#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there under a virtual display,
# with the sanitizer options and suppressions the README gives. Part of what
# is checked before an issue is resolved; it takes far longer than the normal
# build and run, so .ci/run does not run it.
#
# Any arguments go to CTest (for example -R RealtimeSafety to run a part).
# VARLO_BUILD_FLAGS is handed to the build tool (default: -j4 -l 12, which
# leaves room on a shared machine).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-asan"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARLO_SANITIZE=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -- ${VARLO_BUILD_FLAGS:--j4 -l 12}

export ASAN_OPTIONS=halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/cmake/lsan-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$top/cmake/ubsan-suppressions.txt

cd "$build"

if [ -n "${DISPLAY:-}" ]; then
    ctest -j4 --output-on-failure "$@"
else
    xvfb-run -a ctest -j4 --output-on-failure "$@"
fi
