#!/usr/bin/env bash
# Builds everything and runs every test suite: native (CTest), then the web UI's unit and browser suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "${DRAVO_JOBS:-2}" --timeout 600
if [ -f frontend/scripts/test.sh ]; then
  bash frontend/scripts/test.sh
fi
