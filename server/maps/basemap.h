#pragma once
// The vector basemap: installing the built-in copy, verifying a file, and reading its tiles read-only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "maprender/renderer.h"

struct sqlite3;

namespace dravo::maps {

struct BasemapInfo {
    bool available = false;
    std::string reason;   // why it is not available
    std::string version;  // SHA-256 hex of the installed file
    int64_t sizeBytes = 0;
    int minZoom = 0, maxZoom = 0;
    int64_t tiles = 0;
};

// What a file must hold to pass verification. The built-in copy is checked strictly (its own tile
// count and the known city-centre tile); a file an office put in place only has to be a vector-tile
// MBTiles archive.
struct Expectations {
    bool strict = false;
    int64_t tileCount = 0;
    int knownZ = 14, knownX = 10530, knownY = 6451;
};

// Checks the file; fills info (without version) on success, else returns the reason.
std::string verifyBasemapFile(const std::string& path, const Expectations& want, BasemapInfo& info);

class Basemap {
public:
    explicit Basemap(std::string path) : path_(std::move(path)) {}
    ~Basemap();

    const std::string& path() const { return path_; }

    // Opens the file read-only after verifying it. Replaces any earlier state.
    void open(const Expectations& want, const std::string& version);
    void markUnavailable(std::string reason);
    // Closes the open handles, for replacing the file.
    void close();

    BasemapInfo info() const;
    bool available() const;

    // The renderer's tile source: tile bytes, "not found", or an error for tiles outside the archive.
    maprender::TileData fetch(int z, int x, int y);

private:
    struct Range {
        int minX = 0, maxX = -1, minY = 0, maxY = -1;
    };
    sqlite3* take(std::string& error);
    void give(sqlite3* db);

    std::string path_;
    mutable std::shared_mutex mu_;  // the availability record and the ranges
    BasemapInfo info_;
    std::vector<Range> ranges_;     // per zoom, in XYZ rows
    std::mutex poolMu_;
    std::vector<sqlite3*> idle_;
    uint64_t generation_ = 0;       // bumped by close(), so stale handles are not returned to the pool
};

}  // namespace dravo::maps
