#pragma once
// Putting the place index in the base directory and opening it.
#include <string>
#include <string_view>

namespace dravo::geocode {

// The index carried inside the program (empty when the build had none).
std::string_view builtInIndex();

// Writes the built-in copy to `path` (through "<path>.tmp", mode 0644) when the file is missing, is not
// an SQLite file, or is older than the running program; then opens it read-only for the routes.
void installAndOpen(const std::string& path);

// --geocode-index: rebuilds the index file from the basemap. Empty on success, else the reason.
std::string rebuildIndex(const std::string& basemapPath, const std::string& indexPath, double cityRadiusKm,
                         double townRadiusKm);

}  // namespace dravo::geocode
