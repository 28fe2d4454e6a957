/*
 * Keeps drawn tiles in an SQLite table, one row per zoom, column, row and layer. Reading or
 * counting tiles takes lock_ shared and changing them takes it exclusively, in both cases before a
 * connection is acquired. The size cap treats rowid order as age, so how a write treats the rowid
 * decides which tiles go first. Without a database, lookups find nothing and writes fail with a
 * message.
 */
#include "maps/tile_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "core/log.h"
#include "db/database.h"
#include "maprender/tile_math.h"

namespace dravo::maps {

// No database, no connection and no such tile all look the same to the caller: an empty result, to
// be treated as a miss.
std::optional<std::string> TileStore::get(int z, int x, int y, const std::string& layer) {
    if (!db_) return std::nullopt;
    std::shared_lock lock(lock_);
    auto conn = db_->acquire();
    if (!conn) return std::nullopt;
    db::Statement st(*conn, "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=? AND layer=?");
    // MBTiles counts rows from the south, so each statement here that names a tile must flip y the
    // same way. At zoom 14, y 6451 is stored as 16383 - 6451 = 9932.
    st.bindAll(z, x, maprender::flipRow(y, z), layer);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

namespace {

// Runs one statement whose values `bind` sets (tiles are stored as blobs, as other MBTiles readers expect);
// false with `error` when it fails.
bool runBound(db::Connection& conn, const char* sql, const std::function<void(sqlite3_stmt*)>& bind, std::string& error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(conn.raw());
        sqlite3_finalize(st);
        return false;
    }
    bind(st);
    // Only statements that return no rows fit here: a SELECT would stop at SQLITE_ROW and count as
    // failed. The message is read before finalize, since later SQLite calls may overwrite it.
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    if (!ok) error = sqlite3_errmsg(conn.raw());
    sqlite3_finalize(st);
    return ok;
}

void bindText(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// SQLite never finds a text value equal to a blob, so the comparison in replaceIf depends on put
// storing the bytes through this same binding. SQLITE_TRANSIENT makes SQLite take its own copy.
void bindBlob(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_blob(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool TileStore::put(int z, int x, int y, const std::string& layer, const std::string& data, std::string& error) {
    if (!db_) {
        error = "no tile cache database";
        return false;
    }
    std::unique_lock lock(lock_);
    auto conn = db_->acquire(&error);
    if (!conn) return false;
    // Where the key is already taken, REPLACE removes the old row and inserts a new one, so a tile
    // drawn again counts as young for enforceCap.
    return runBound(*conn, "INSERT OR REPLACE INTO tiles (zoom_level, tile_column, tile_row, layer, tile_data) VALUES (?,?,?,?,?)",
                    [&](sqlite3_stmt* st) {
                        sqlite3_bind_int(st, 1, z);
                        sqlite3_bind_int(st, 2, x);
                        sqlite3_bind_int(st, 3, maprender::flipRow(y, z));
                        bindText(st, 4, layer);
                        bindBlob(st, 5, data);
                    },
                    error);
}

bool TileStore::replaceIf(int z, int x, int y, const std::string& layer, const std::string& expected,
                          const std::string& replacement, std::string& error) {
    if (!db_) {
        error = "no tile cache database";
        return false;
    }
    std::unique_lock lock(lock_);
    auto conn = db_->acquire(&error);
    if (!conn) return false;
    // One statement, so a clear or a new render between reading and writing can never be overwritten.
    bool ok = runBound(*conn,
                       "UPDATE tiles SET tile_data=? WHERE zoom_level=? AND tile_column=? AND tile_row=? AND layer=? "
                       "AND tile_data=?",
                       [&](sqlite3_stmt* st) {
                           // Numbers follow the question marks in the text: the new bytes come
                           // first because SET stands before WHERE, and the expected ones last.
                           bindBlob(st, 1, replacement);
                           sqlite3_bind_int(st, 2, z);
                           sqlite3_bind_int(st, 3, x);
                           sqlite3_bind_int(st, 4, maprender::flipRow(y, z));
                           bindText(st, 5, layer);
                           bindBlob(st, 6, expected);
                       },
                       error);
    // An UPDATE that matches no row still succeeds, so the change count decides. False with
    // `error` untouched means the tile is gone or holds other bytes. The row is updated in place
    // and keeps its rowid, hence its age.
    return ok && conn->changes() > 0;
}

int64_t TileStore::clearAll(std::string& error) {
    if (!db_) {
        error = "no tile cache database";
        return -1;
    }
    std::unique_lock lock(lock_);
    auto conn = db_->acquire(&error);
    if (!conn) return -1;
    auto s = conn->exec("DELETE FROM tiles");
    if (!s) {
        error = s.error;
        return -1;
    }
    int64_t deleted = conn->changes();
    // The rows are already gone, so a failure from here on is only logged. VACUUM shrinks the
    // database and the checkpoint empties the write-ahead log; bytes() counts both files.
    if (auto v = conn->exec("VACUUM"); !v) log::warn("map cache: vacuum failed", {{"error", v.error}});
    if (auto c = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !c) log::warn("map cache: checkpoint failed", {{"error", c.error}});
    return deleted;
}

// Returns 0 without a database and -1 on failure. There is no VACUUM here, so the freed pages stay
// in the file for later tiles.
int64_t TileStore::deleteLayer(const std::string& layer, std::string& error) {
    if (!db_) return 0;
    std::unique_lock lock(lock_);
    auto conn = db_->acquire(&error);
    if (!conn) return -1;
    db::Statement st(*conn, "DELETE FROM tiles WHERE layer = ?");
    st.bind(1, layer);
    auto s = st.run();
    if (!s) {
        error = s.error;
        return -1;
    }
    return conn->changes();
}

int64_t TileStore::count() {
    if (!db_) return 0;
    std::shared_lock lock(lock_);
    auto conn = db_->acquire();
    if (!conn) return 0;
    db::Statement st(*conn, "SELECT COUNT(*) FROM tiles");
    return st.step() ? st.i64(0) : 0;
}

// Adds the write-ahead log, where recent writes sit until a checkpoint. Free pages count here but
// not in enforceCap, so this figure can exceed the cap with nothing left to remove.
int64_t TileStore::bytes() {
    if (!db_) return 0;
    int64_t total = 0;
    struct stat s {};
    if (stat(db_->path().c_str(), &s) == 0) total += s.st_size;
    if (stat((db_->path() + "-wal").c_str(), &s) == 0) total += s.st_size;
    return total;
}

void TileStore::enforceCap(int64_t maxBytes) {
    if (!db_ || maxBytes <= 0) return;
    {
        std::lock_guard lock(capMu_);
        auto now = std::chrono::steady_clock::now();
        // An unset time means no pass has run yet, so the first call goes through; later ones
        // within 60 seconds return before waiting for lock_. The time is set before the work, so a
        // failed pass also waits out the minute.
        if (lastCap_ != std::chrono::steady_clock::time_point{} && now - lastCap_ < std::chrono::seconds(60)) return;
        lastCap_ = now;
    }
    std::unique_lock lock(lock_);
    auto conn = db_->acquire();
    if (!conn) return;
    // Live pages only: deleted rows leave free pages the file keeps, which the next tiles reuse.
    int64_t used = 0, rows = 0;
    {
        db::Statement size(*conn,
                           "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM pragma_freelist_count()), "
                           "(SELECT page_size FROM pragma_page_size()), (SELECT COUNT(*) FROM tiles)");
        if (!size.step()) return;
        // Pages in use times page size: 1000 pages with 200 free at 4096 bytes make 3,276,800.
        used = size.i64(0) * size.i64(1);
        rows = size.i64(2);
    }
    if (used <= maxBytes || rows == 0) return;
    // A tenth of the rows, but at least one: 250 rows lose 25, and 5 rows lose 1 although the
    // division gives 0. One pass may leave the cache above the cap, and a later call takes the
    // next tenth.
    int64_t victims = std::max<int64_t>(1, rows / 10);
    {
        db::Statement del(*conn, "DELETE FROM tiles WHERE rowid IN (SELECT rowid FROM tiles ORDER BY rowid LIMIT ?)");
        del.bind(1, victims);
        if (auto s = del.run(); !s) {
            log::error("map cache cap: delete failed", {{"error", s.error}});
            return;
        }
    }
    if (auto c = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !c) log::warn("map cache cap: checkpoint failed", {{"error", c.error}});
    log::info("map cache cap: oldest tiles removed", {{"deleted", victims}, {"bytes", used}, {"max_bytes", maxBytes}});
}

}  // namespace dravo::maps
