#!/usr/bin/env bash
# Builds a street basemap (MBTiles of vector tiles in the OpenMapTiles schema, zoom 0-14) from an
# OpenStreetMap extract, with tilemaker and the profile in scripts/basemap/.
#   scripts/basemap.sh EXTRACT.osm.pbf OUT.mbtiles
# An .osm (XML) file is accepted too; it is converted with osmium first.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 EXTRACT.osm.pbf OUT.mbtiles" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
in="$1"
out="$2"
if [ ! -f "$in" ]; then
  echo "basemap: $in does not exist" >&2
  exit 1
fi
for tool in tilemaker osmium; do
  command -v "$tool" >/dev/null || { echo "basemap: $tool is missing (run scripts/deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
case "$in" in
  *.osm)
    osmium cat --no-progress -O -o "$work/input.osm.pbf" "$in"
    in="$work/input.osm.pbf"
    ;;
esac
# tilemaker adds to an existing file; build beside the target and move it in at the end.
tmp="$out.tmp.mbtiles"
rm -f "$tmp"
mkdir -p "$(dirname "$out")"
tilemaker --input "$in" --output "$tmp" \
  --config "$here/basemap/config.json" --process "$here/basemap/process.lua" --threads "${DRAVO_JOBS:-2}" >"$work/tilemaker.log" 2>&1 || {
  cat "$work/tilemaker.log" >&2
  rm -f "$tmp"
  exit 1
}
mv -f "$tmp" "$out"
echo "basemap: wrote $out"
