#!/usr/bin/env bash
# Builds everything and starts the backend server on port 6677 serving the web UI, with its data under ./data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
root=$(pwd)
data="$root/data"
mkdir -p "$data"
# The demonstration office's administrator password; change it by setting DRAVO_ADMIN_PASSWORD before the first start.
export DRAVO_ADMIN_PASSWORD="${DRAVO_ADMIN_PASSWORD:-dravo-demo}"
export DRAVO_DB_PATH="$data"
# First start: fill the office with demonstration data (it refuses, harmlessly, over existing data).
if [ ! -f "$data/.demo-seeded" ]; then
  ./build/server/dravo_server --seed-demo && touch "$data/.demo-seeded" || true
fi
echo "Dravo server: http://localhost:${DRAVO_PORT:-6677}/  (data in $data)"
echo "Log in as user 'admin' with password '$DRAVO_ADMIN_PASSWORD' (set on first start only)."
exec ./build/server/dravo_server --web --web-path "$root/frontend/dist" --port "${DRAVO_PORT:-6677}"
