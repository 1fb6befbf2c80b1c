#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh), then configures and builds everything
# into build/: the plug-in, the standalone program, the test effects, the tests
# and the benchmarks.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build"
