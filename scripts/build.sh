#!/usr/bin/env bash
# Builds the web UI, then configures (once) and builds every native target into build/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The web UI first: the desktop client embeds frontend/dist when it is configured.
if [ -f frontend/scripts/build.sh ]; then
  bash frontend/scripts/build.sh
fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "${DRAVO_JOBS:-2}"
