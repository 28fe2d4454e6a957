#!/usr/bin/env bash
# Installs the Debian packages the native build and the tests need. Quick when all are present.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev googletest
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libxlsxwriter-dev libsodium-dev
  libcairo2-dev libharfbuzz-dev libfreetype-dev libfribidi-dev libprotozero-dev libdeflate-dev
  tilemaker osmium-tool librsvg2-bin
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth imagemagick
  chromium
  fonts-noto-color-emoji
  python3 python3-openpyxl sqlite3 curl iproute2 libjpeg-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node may come from another source than Debian (with npm inside); take Debian's only when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "missing packages: ${missing[*]} (run as root)" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
