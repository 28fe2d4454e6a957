#pragma once
// Raster tiles of the online layers, fetched through the tile cache.
#include <string>

namespace dravo::db {
class Database;
}

namespace dravo::maps {

class TileStore;

// "hot", "satellite", "map", "hybrid", "terrain", "roadmap"; anything else counts as "hot".
std::string canonicalLayer(const std::string& layer);

// The URL pattern of a layer: setting "map_url_<layer>" when present, else the built-in default. The
// pattern holds {z}, {x} and {y} (and optionally {s} for a server letter).
std::string urlPattern(db::Database* settingsDb, const std::string& layer);
std::string expandPattern(const std::string& pattern, int z, int x, int y);

// "image/png", "image/jpeg", "image/gif", "image/webp", or "" when the bytes are not an image.
std::string sniffImageType(const std::string& bytes);

struct RemoteTile {
    int status = 200;         // 200, or 502 with error
    std::string error;
    std::string body;
    std::string contentType;
    bool fromCache = false;
};

RemoteTile remoteTile(TileStore& store, db::Database* settingsDb, const std::string& layer, int z, int x, int y);

}  // namespace dravo::maps
