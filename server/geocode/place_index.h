#pragma once
// The place index: an SQLite file of named places with a full-text index over their normalised names
// and an R-tree over their positions, built from the street basemap's vector tiles.
#include <functional>
#include <string>

namespace dravo::geocode {

struct BuildOptions {
    double cityRadiusKm = 6.0;  // street names are kept within this distance of a city (population >= 50,000)
    double townRadiusKm = 4.0;  // ... or of a town (population 20,000 to 49,999)
    std::function<void(const std::string&)> progress;  // optional
};

struct BuildSummary {
    long long places = 0;
    long long z14Tiles = 0;
};

// Reads every tile at the basemap's highest zoom and writes a fresh index to outPath (through a
// ".tmp" file). Empty on success, else the reason.
std::string buildPlaceIndex(const std::string& basemapPath, const std::string& outPath, const BuildOptions& options,
                            BuildSummary* summary = nullptr);

// The schema of the index file.
extern const char* const kPlaceIndexSchema;

}  // namespace dravo::geocode
