#!/usr/bin/env bash
# Runs the web UI's unit tests (Vitest), then the browser suite against the real backend server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
npx vitest run
node --test --test-concurrency=1 tests/browser/
