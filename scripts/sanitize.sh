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

# intercept_tls_get_addr=0: the leak checker of this compiler's runtime guesses
# the size of a dynamically loaded library's thread-local block from the 16
# bytes before it whenever the block starts 16 bytes into a page, a header
# that glibc stopped writing long ago. There it reads the allocator's own
# header instead, scans from a small bogus address and crashes ("Tracer caught
# signal 11") after the test has passed, at random: the hosted test effects
# have such blocks. Every other time its guess fails on this glibc and it
# takes the block as empty, so turning the tracking off costs the leak check
# nothing: it scans these blocks only as the heap memory they are, as before.
export ASAN_OPTIONS=halt_on_error=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$top/cmake/lsan-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$top/cmake/ubsan-suppressions.txt

cd "$build"

if [ -n "${DISPLAY:-}" ]; then
    ctest -j4 --output-on-failure "$@"
else
    xvfb-run -a ctest -j4 --output-on-failure "$@"
fi
