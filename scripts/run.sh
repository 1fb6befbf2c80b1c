#!/usr/bin/env bash
# Builds everything, installs Varlo.vst3 into the user's VST3 folder and starts
# the standalone program (under a virtual display when there is none).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"

artefacts="$top/build/plugin/Varlo_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Varlo.vst3"
cp -R "$artefacts/VST3/Varlo.vst3" "$HOME/.vst3/"
echo "run: installed $HOME/.vst3/Varlo.vst3"

# The built-in page address is not reachable from here: show the page
# installed beside the standalone program unless another one is chosen.
if [ -z "${VARLO_UI_URL:-}" ]; then
    export VARLO_UI_URL="file://$artefacts/Standalone/page/index.html"
fi

if [ -n "${DISPLAY:-}" ]; then
    exec "$artefacts/Standalone/Varlo" "$@"
else
    echo "run: no DISPLAY, starting Varlo on a virtual display"
    exec xvfb-run -a "$artefacts/Standalone/Varlo" "$@"
fi
