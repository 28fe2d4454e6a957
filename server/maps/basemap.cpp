/*
 * Checks an MBTiles file and serves its tiles from a pool of read-only SQLite handles. Opening
 * verifies the file, scans the tile range of each zoom level and then publishes the record and the
 * ranges together under one lock. A fetch tests the tile against them first, and only then takes a
 * handle, runs the query and hands the handle back. Closing empties the pool and raises a
 * generation number, by which a running fetch notices that its handle is out of date.
 */
#include "maps/basemap.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "maprender/tile_math.h"

namespace dravo::maps {
namespace {

struct Db {
    sqlite3* h = nullptr;
    ~Db() { sqlite3_close(h); }
};

// NOMUTEX drops SQLite's own lock on the connection, so a handle may be used by one thread at a
// time; the pool keeps to this by lending each handle to one caller.
sqlite3* openReadOnly(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open";
        // SQLite usually hands back a handle even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 10 seconds on a locked file and maps up to 256 MiB of it into memory.
    sqlite3_exec(db, "PRAGMA query_only=ON; PRAGMA busy_timeout=10000; PRAGMA mmap_size=268435456;", nullptr, nullptr, nullptr);
    return db;
}

}  // namespace

// Returns an empty string on success. The cheap checks come first, and info may already be partly
// filled when a later one fails.
std::string verifyBasemapFile(const std::string& path, const Expectations& want, BasemapInfo& info) {
    {
        std::ifstream in(path, std::ios::binary);
        char head[16] = {};
        if (!in) return "basemap: cannot read " + path;
        // The signature is 15 characters and a zero byte. A file shorter than 16 bytes fails the
        // read and gets the same answer.
        if (!in.read(head, 16) || std::memcmp(head, "SQLite format 3\0", 16) != 0) return "basemap: not an SQLite file";
    }
    std::string err;
    Db db;
    db.h = openReadOnly(path, err);
    if (!db.h) return "basemap: not an MBTiles file: " + err;
    {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db.h, "SELECT 1 FROM sqlite_master WHERE name = 'tiles'", -1, &st, nullptr);
        if (rc != SQLITE_OK) return std::string("basemap: not an MBTiles file: ") + sqlite3_errmsg(db.h);
        bool has = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        if (!has) return "basemap: MBTiles file has no tiles table";
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.h, "SELECT MIN(zoom_level), MAX(zoom_level), COUNT(*) FROM tiles", -1, &st, nullptr) != SQLITE_OK)
        return std::string("basemap: not an MBTiles file: ") + sqlite3_errmsg(db.h);
    int rc = sqlite3_step(st);
    // MIN over an empty table still returns one row, holding NULL, so the column type is what
    // tells an empty archive from a real zoom 0.
    bool empty = rc != SQLITE_ROW || sqlite3_column_type(st, 0) == SQLITE_NULL;
    info.minZoom = empty ? 0 : sqlite3_column_int(st, 0);
    info.maxZoom = empty ? 0 : sqlite3_column_int(st, 1);
    info.tiles = empty ? 0 : sqlite3_column_int64(st, 2);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) return std::string("basemap: not an MBTiles file: ") + sqlite3_errmsg(db.h);
    if (empty) return "basemap: the archive holds no tiles";
    if (info.maxZoom > 14 || info.minZoom < 0) return "basemap: zoom levels " + std::to_string(info.minZoom) + "-" +
                                                        std::to_string(info.maxZoom) + " (want 0-14)";
    if (want.strict) {
        if (info.minZoom != 0 || info.maxZoom != 14)
            return "basemap: zoom levels " + std::to_string(info.minZoom) + "-" + std::to_string(info.maxZoom) + " (want 0-14)";
        if (info.tiles != want.tileCount)
            return "unexpected tile count " + std::to_string(info.tiles) + " (want " + std::to_string(want.tileCount) + ")";
        sqlite3_stmt* k = nullptr;
        sqlite3_prepare_v2(db.h, "SELECT length(tile_data) FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?", -1, &k, nullptr);
        sqlite3_bind_int(k, 1, want.knownZ);
        sqlite3_bind_int(k, 2, want.knownX);
        // Callers count rows from the north, MBTiles from the south: at zoom 14, row 6451 is
        // stored as 16383 - 6451 = 9932.
        sqlite3_bind_int(k, 3, maprender::flipRow(want.knownY, want.knownZ));
        bool found = sqlite3_step(k) == SQLITE_ROW && sqlite3_column_int(k, 0) > 0;
        sqlite3_finalize(k);
        if (!found)
            return "known Tehran tile missing: basemap: tile " + std::to_string(want.knownZ) + "/" + std::to_string(want.knownX) +
                   "/" + std::to_string(want.knownY) + " not in the archive";
    }
    struct stat s {};
    // If stat fails the size stays as it was and the file still passes.
    if (stat(path.c_str(), &s) == 0) info.sizeBytes = s.st_size;
    return {};
}

Basemap::~Basemap() { close(); }

void Basemap::open(const Expectations& want, const std::string& version) {
    // Handles to the earlier file go first, so none of them is reused for the new one.
    close();
    BasemapInfo info;
    std::string err = verifyBasemapFile(path_, want, info);
    std::vector<Range> ranges;
    if (err.empty()) {
        Db db;
        db.h = openReadOnly(path_, err);
        if (db.h) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db.h,
                               "SELECT zoom_level, MIN(tile_column), MAX(tile_column), MIN(tile_row), MAX(tile_row) FROM tiles "
                               "GROUP BY zoom_level",
                               -1, &st, nullptr);
            // A zoom level without tiles keeps the default range, whose maximum of -1 lies below
            // its minimum, so every tile on it is refused.
            ranges.resize(info.maxZoom + 1);
            while (sqlite3_step(st) == SQLITE_ROW) {
                int z = sqlite3_column_int(st, 0);
                if (z < 0 || z > info.maxZoom) continue;
                // MBTiles rows count from the south: the lowest row is the southernmost XYZ row.
                ranges[z] = {sqlite3_column_int(st, 1), sqlite3_column_int(st, 2),
                             maprender::flipRow(sqlite3_column_int(st, 4), z), maprender::flipRow(sqlite3_column_int(st, 3), z)};
            }
            sqlite3_finalize(st);
        }
    }
    // The slow verification and scan ran without this lock, so readers wait only for the swap.
    std::unique_lock lock(mu_);
    if (!err.empty()) {
        info_ = BasemapInfo{};
        info_.reason = err;
        ranges_.clear();
        return;
    }
    info_ = info;
    info_.available = true;
    info_.version = version;
    ranges_ = std::move(ranges);
}

void Basemap::markUnavailable(std::string reason) {
    close();
    std::unique_lock lock(mu_);
    info_ = BasemapInfo{};
    info_.reason = std::move(reason);
    ranges_.clear();
}

// Handles lent to a running fetch are not in idle_ and stay open; the new generation tells that
// fetch to close its own.
void Basemap::close() {
    std::lock_guard lock(poolMu_);
    for (sqlite3* db : idle_) sqlite3_close(db);
    idle_.clear();
    ++generation_;
}

BasemapInfo Basemap::info() const {
    std::shared_lock lock(mu_);
    return info_;
}

bool Basemap::available() const {
    std::shared_lock lock(mu_);
    return info_.available;
}

sqlite3* Basemap::take(std::string& error) {
    {
        std::lock_guard lock(poolMu_);
        if (!idle_.empty()) {
            sqlite3* db = idle_.back();
            idle_.pop_back();
            return db;
        }
    }
    // Opened outside the pool lock, so a slow open does not hold up other callers.
    return openReadOnly(path_, error);
}

void Basemap::give(sqlite3* db) {
    std::lock_guard lock(poolMu_);
    // The limit is on idle handles, not on open ones: under load more can exist, and the surplus
    // is closed on return.
    if (idle_.size() < 8) {
        idle_.push_back(db);
    } else {
        sqlite3_close(db);
    }
}

// There are three outcomes: found with bytes, an error text, or neither when the tile lies in
// range but the archive lacks it.
maprender::TileData Basemap::fetch(int z, int x, int y) {
    maprender::TileData out;
    {
        std::shared_lock lock(mu_);
        if (!info_.available) {
            out.error = "local basemap is not available: " + info_.reason;
            return out;
        }
        if (z < info_.minZoom || z > info_.maxZoom || z >= static_cast<int>(ranges_.size())) {
            out.error = "basemap: zoom " + std::to_string(z) + " outside archive range";
            return out;
        }
        const Range& r = ranges_[z];
        if (x < r.minX || x > r.maxX || y < r.minY || y > r.maxY) {
            out.error = "basemap: tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + " outside range";
            return out;
        }
    }
    uint64_t gen;
    {
        std::lock_guard lock(poolMu_);
        // Read before a handle is taken. Read afterwards, a close() in between could let an old
        // handle pass as current.
        gen = generation_;
    }
    sqlite3* db = take(out.error);
    if (!db) return out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?", -1, &st,
                           nullptr) != SQLITE_OK) {
        out.error = std::string("basemap: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    sqlite3_bind_int(st, 1, z);
    sqlite3_bind_int(st, 2, x);
    sqlite3_bind_int(st, 3, maprender::flipRow(y, z));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        out.found = true;
        out.bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    } else if (rc != SQLITE_DONE) {
        out.error = std::string("basemap: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    bool current;
    {
        std::lock_guard lock(poolMu_);
        current = gen == generation_;
    }
    if (current) {
        give(db);
    } else {
        sqlite3_close(db);
    }
    return out;
}

}  // namespace dravo::maps
