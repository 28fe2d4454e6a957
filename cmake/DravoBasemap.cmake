# The demonstration basemap: the hand-made OpenStreetMap sketch of central Tehran in
# scripts/basemap/, turned into vector tiles by the same script an office uses for its country.
# Defines the target dravo_demo_basemap and the variable DRAVO_DEMO_BASEMAP (the .mbtiles path).
include_guard(GLOBAL)
set(DRAVO_BASEMAP_DIR ${PROJECT_SOURCE_DIR}/scripts/basemap)
set(DRAVO_DEMO_BASEMAP ${PROJECT_BINARY_DIR}/basemap/tehran-demo.mbtiles CACHE INTERNAL "demonstration basemap")
add_custom_command(
  OUTPUT ${DRAVO_DEMO_BASEMAP}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/basemap.sh ${DRAVO_BASEMAP_DIR}/tehran-demo.osm ${DRAVO_DEMO_BASEMAP}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/basemap.sh ${DRAVO_BASEMAP_DIR}/tehran-demo.osm
          ${DRAVO_BASEMAP_DIR}/process.lua ${DRAVO_BASEMAP_DIR}/config.json
  COMMENT "Building the demonstration basemap"
  VERBATIM)
add_custom_target(dravo_demo_basemap DEPENDS ${DRAVO_DEMO_BASEMAP})
