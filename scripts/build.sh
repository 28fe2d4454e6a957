#!/usr/bin/env bash
# Configures (once) and builds every native target into build/, then the web UI when it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "${DRAVO_JOBS:-2}"
if [ -f frontend/scripts/build.sh ]; then
  bash frontend/scripts/build.sh
fi
