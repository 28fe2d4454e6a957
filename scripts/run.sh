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
# The demonstration agents (agent1 … agent8) have a password of their own.
export DRAVO_DEMO_AGENT_PASSWORD="${DRAVO_DEMO_AGENT_PASSWORD:-dravo-agent}"
export DRAVO_DB_PATH="$data"
# First start: fill the office with demonstration data (it refuses, harmlessly, over existing data).
if [ ! -f "$data/.demo-seeded" ]; then
  ./build/server/dravo_server --seed-demo && touch "$data/.demo-seeded" || true
fi
echo "Dravo server: http://localhost:${DRAVO_PORT:-6677}/  (data in $data)"
echo "Log in as user 'admin' with password '$DRAVO_ADMIN_PASSWORD' (set on first start only);"
echo "the demonstration agents agent1 … agent8 use '$DRAVO_DEMO_AGENT_PASSWORD'."
exec ./build/server/dravo_server --web --web-path "$root/frontend/dist" --port "${DRAVO_PORT:-6677}"
