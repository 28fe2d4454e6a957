#!/usr/bin/env bash
# Builds the web UI into frontend/dist. Installs packages only when node_modules is missing or the
# lock file changed since the last install, and skips the bundle step when no input changed.
set -euo pipefail
cd "$(dirname "$0")/.."

stamp=node_modules/.dravo-lock.sha256
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > "$stamp"
fi

# Everything the bundle is made from; a change in any of these rebuilds.
inputs_sum=$( (find src index.html vite.config.js package.json package-lock.json -type f -print0 | sort -z | xargs -0 sha256sum; env | grep '^VITE_' | sort || true) | sha256sum | cut -d' ' -f1)
built=dist/.dravo-inputs.sha256
if [ -f dist/index.html ] && [ -f "$built" ] && [ "$(cat "$built")" = "$inputs_sum" ]; then
  echo "web UI up to date"
  exit 0
fi
npx vite build
echo "$inputs_sum" > "$built"
