#pragma once
// The tile cache database (map.mbtiles): downloaded raster tiles under their layer name and rendered
// street tiles under "street_local". One read/write lock: reads share it; storing, clearing and the
// size cap hold it alone.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace dravo::db {
class Database;
}

namespace dravo::maps {

inline constexpr const char* kStreetLayer = "street_local";

class TileStore {
public:
    explicit TileStore(db::Database* db) : db_(db) {}

    std::optional<std::string> get(int z, int x, int y, const std::string& layer);
    // Replaces a stored tile of the same key; false (and logged by the caller) when it failed.
    bool put(int z, int x, int y, const std::string& layer, const std::string& data, std::string& error);
    // Swaps the stored bytes of a tile for `replacement` only while they are still `expected`, keeping the
    // row's age; false when the row is gone or holds other bytes (or on failure, with error set).
    bool replaceIf(int z, int x, int y, const std::string& layer, const std::string& expected, const std::string& replacement,
                   std::string& error);
    // Every tile gone; the number of rows deleted, or -1 on failure.
    int64_t clearAll(std::string& error);
    int64_t deleteLayer(const std::string& layer, std::string& error);

    int64_t count();
    int64_t bytes();  // the file and its write-ahead log

    // At most once a minute: above maxBytes of live pages, deletes the oldest tenth of the tiles.
    void enforceCap(int64_t maxBytes);

private:
    db::Database* db_;
    std::shared_mutex lock_;
    std::mutex capMu_;
    std::chrono::steady_clock::time_point lastCap_{};
};

}  // namespace dravo::maps
