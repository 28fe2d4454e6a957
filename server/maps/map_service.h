#pragma once
// The map back end of one server: the basemap, the street renderer, the tile cache and their
// settings, set up once at start.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "maprender/street_kit.h"
#include "maps/basemap.h"
#include "maps/street_tiles.h"
#include "maps/tile_store.h"

namespace dravo::server {
struct ServerContext;
}
namespace dravo::db {
class Database;
}

namespace dravo::maps {

struct MapService {
    server::ServerContext* ctx = nullptr;
    std::shared_ptr<db::Database> settingsDb;  // the main database (app_settings)
    std::shared_ptr<const maprender::StreetKit> kit;
    std::string styleVersion;
    std::shared_ptr<Basemap> basemap;
    // The tile cache database, held here too: the street tiles' re-encoder writes to it until `street` is
    // gone, which at exit is after the server's own context has let go of it.
    std::shared_ptr<db::Database> tilesDb;
    std::unique_ptr<TileStore> store;
    std::shared_ptr<StreetTiles> street;
    std::atomic<int64_t> tileEpoch{0};

    // Drops every rendered street tile and moves the tile epoch on (earlier ETags stop matching).
    void invalidateStreetTiles(const char* why);
    void setTileEpochNow();
    int64_t cacheCapBytes();
};

// The service the routes use; null until startMaps ran.
MapService* mapService();

// At start: reads the carried style, installs and opens the basemap, and drops street tiles drawn
// under another style or basemap.
void startMaps(server::ServerContext& ctx);

// Path of the basemap in the base directory.
std::string basemapPath(const server::ServerContext& ctx);

// The basemap carried inside the program and its expected tile count.
std::string_view builtInBasemap();
int64_t builtInBasemapTiles();

}  // namespace dravo::maps
