/*
 * Sets up the map back end once at start and keeps it in a single slot that mapService() reads.
 * startMaps loads the saved tile epoch and the street kit, has installBasemap settle which basemap
 * file is used, then joins basemap, store and settings into the street tile service. Three
 * settings (version, source and file stamp) let a later start tell an untouched built-in copy from
 * a file put in its place. Only after the service is complete are the style version and basemap
 * compared with the last start, because invalidating tiles needs the store, the street service and
 * the epoch to be there.
 */
#include "maps/map_service.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/files.h"
#include "core/context.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "db/database.h"
#include "maprender/log.h"
#include "settings/app_settings.h"

namespace dravo::maps {

std::string_view builtinBasemapData(std::string_view name);

namespace {

// The owner is created on first use and holds null until startMaps moves a service in, which is
// why mapService() can answer null.
std::unique_ptr<MapService>& slot() {
    static std::unique_ptr<MapService> s;
    return s;
}

// Wall-clock time, since the tile epoch is saved and must still compare sensibly after a restart;
// a steady clock would not.
int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Without a settings database this reads as an empty string, which the callers treat as nothing
// recorded.
std::string setting(MapService& m, const char* key) { return m.settingsDb ? settings::getSetting(*m.settingsDb, key) : ""; }
void saveSetting(MapService& m, const char* key, const std::string& value) {
    if (!m.settingsDb) return;
    // A failed write is only logged: the running service goes on with what it has in memory, and
    // the next start sees the older value.
    if (auto s = settings::setSetting(*m.settingsDb, key, value); !s) log::error("map settings: write failed", {{"key", key}, {"error", s.error}});
}

// Returns an empty string on success, otherwise the reason. The bytes go to a .tmp file beside the
// target, are flushed and checked, and only then renamed, so a failure on the way leaves an
// existing basemap as it was.
std::string writeBuiltIn(const std::string& path, std::string_view bytes, const std::string& sha) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    struct statvfs fs {};
    // statvfs needs a path that exists, so before the first install the parent directory is asked
    // instead. If the call itself fails, the space check is skipped.
    if (statvfs(std::filesystem::exists(dir) ? dir.c_str() : std::filesystem::path(dir).parent_path().c_str(), &fs) == 0) {
        unsigned long long freeBytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        // Keeps 16 MiB spare beyond the file: a basemap of 100 MiB needs 116 MiB free.
        if (freeBytes < bytes.size() + (16u << 20)) return "not enough free disk space for the basemap";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "create basemap directory: " + ec.message();
    ::chmod(dir.c_str(), 0755);
    const std::string tmp = path + ".tmp";
    bool synced = false;
    if (std::string e = server::writeNewFile(tmp, bytes, synced); !e.empty()) return e;
    if (!synced) {
        ::unlink(tmp.c_str());
        return "flush " + tmp + " to disk failed";
    }
    // Hashes what can be read back from the file, not the bytes in memory, so a bad write is
    // caught before the rename.
    std::string written, err;
    if (!sha256File(tmp, written, err) || written != sha) {
        ::unlink(tmp.c_str());
        return "the written basemap does not match the built-in copy";
    }
    // Source and target share a directory, so the rename replaces the old file in one step and
    // readers find either the old or the new one.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return "move " + tmp + " into place: " + std::strerror(errno);
    }
    return {};
}

// Size and modification time: tells a file written here from one put in its place later.
std::string fileStamp(const std::string& path) {
    // Empty when the file cannot be read. A file of 2048 bytes gives something like
    // 2048:1700000000.5; the nanoseconds are not padded, so stamps are fit for equality tests
    // only.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Decides which basemap file to use and opens it; answers whether the file changed.
bool installBasemap(MapService& m) {
    // Three outcomes: keep the built-in copy already installed, keep a usable file somebody else
    // placed, or write the built-in copy. The settings written here decide which path the next
    // start takes.
    Basemap& bm = *m.basemap;
    const std::string path = bm.path();
    std::string_view builtin = builtInBasemap();
    const bool exists = std::filesystem::exists(path);
    const std::string recorded = setting(m, "basemap_version");
    const std::string source = setting(m, "basemap_source");
    const std::string stamp = exists ? fileStamp(path) : "";
    // The empty check matters: a missing file and a stamp never recorded are both empty and would
    // otherwise count as a match.
    const bool untouched = !stamp.empty() && stamp == setting(m, "basemap_file_stamp");
    if (builtin.empty()) {
        if (!exists) {
            bm.markUnavailable("basemap archive is not embedded and " + path + " does not exist");
            return false;
        }
        bm.open(Expectations{}, recorded);
        return false;
    }
    // The exact tile count is demanded of the built-in copy only; a custom basemap may hold any
    // number of tiles and is opened with default expectations.
    Expectations strict;
    strict.strict = true;
    strict.tileCount = builtInBasemapTiles();
    const std::string sha = sha256Hex(builtin);
    // The quick path of an ordinary restart. If the program now carries another basemap, recorded
    // differs from sha; this branch and the next are then both skipped and the new copy is
    // written.
    if (exists && source == "builtin" && untouched && recorded == sha) {
        bm.open(strict, sha);
        if (bm.available()) return false;
        log::warn("basemap: installed copy failed verification; writing it again", {{"reason", bm.info().reason}});
    } else if (exists && !(source == "builtin" && untouched)) {
        // A file the office put in place (for example its country's basemap) is kept as it is.
        BasemapInfo probe;
        if (verifyBasemapFile(path, Expectations{}, probe).empty()) {
            std::string version = recorded;
            // A custom file seen before, with the same stamp and a known version, is not hashed
            // again. If hashing fails the version stays empty, so the next start tries once more.
            bool changed = source != "custom" || !untouched || version.empty();
            if (changed) {
                std::string err;
                if (!sha256File(path, version, err)) version.clear();
                saveSetting(m, "basemap_version", version);
                saveSetting(m, "basemap_source", "custom");
                saveSetting(m, "basemap_file_stamp", stamp);
                log::info("basemap: using the basemap file in place", {{"path", path}});
            }
            bm.open(Expectations{}, version);
            return changed;
        }
        log::warn("basemap: the file in place is not a usable basemap; writing the built-in copy", {{"path", path}});
    }
    // Closed first so that no handle stays on the old file while another is renamed over its path.
    bm.close();
    std::string err = writeBuiltIn(path, builtin, sha);
    if (!err.empty()) {
        bm.markUnavailable(err);
        log::error("basemap: could not install the built-in copy", {{"error", err}});
        return false;
    }
    bm.open(strict, sha);
    if (!bm.available()) {
        log::error("basemap: verification failed", {{"reason", bm.info().reason}});
        return true;
    }
    // Recorded only after the new copy has opened and passed verification. The stamp is taken from
    // the final path, so the next start finds the file untouched.
    saveSetting(m, "basemap_version", sha);
    saveSetting(m, "basemap_source", "builtin");
    saveSetting(m, "basemap_file_stamp", fileStamp(path));
    log::info("basemap: built-in copy installed", {{"path", path}, {"sha256", sha}});
    return true;
}

}  // namespace

std::string_view builtInBasemap() { return builtinBasemapData("basemap.mbtiles"); }

// Gives 0 when no basemap is carried or it cannot be read as a database.
int64_t builtInBasemapTiles() {
    // Counted once from the carried bytes themselves, opened as a read-only database in memory.
    static const int64_t count = [] {
        std::string_view bytes = builtInBasemap();
        if (bytes.empty()) return int64_t{0};
        sqlite3* db = nullptr;
        // SQLite may hand back a handle even when opening fails, so it is closed on that path too.
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return int64_t{0};
        }
        int64_t n = 0;
        // The cast is needed by the signature only: with the read-only flag, and no flag giving
        // SQLite ownership, the carried bytes are neither changed nor freed.
        auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
        if (sqlite3_deserialize(db, "main", data, static_cast<sqlite3_int64>(bytes.size()), static_cast<sqlite3_int64>(bytes.size()),
                                SQLITE_DESERIALIZE_READONLY) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tiles", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            // Also reached when prepare failed; finalizing a null statement does nothing.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }();
    return count;
}

std::string basemapPath(const server::ServerContext& ctx) { return ctx.basePath + "/basemap/iran_vec.mbtiles"; }

MapService* mapService() { return slot().get(); }

void MapService::setTileEpochNow() {
    // The epoch must grow even if the clock was set back: with 5000 stored and a clock reading of
    // 4000, the new epoch is 5001. Repeating an old value would let outdated ETags match again.
    int64_t now = nowMillis();
    if (now <= tileEpoch.load()) now = tileEpoch.load() + 1;
    tileEpoch = now;
    saveSetting(*this, "tile_epoch", std::to_string(now));
}

void MapService::invalidateStreetTiles(const char* why) {
    std::string err;
    // A negative result means failure and is only logged; memory is still cleared and the epoch
    // still moves, so clients ask again either way.
    if (this->store && this->store->deleteLayer(kStreetLayer, err) < 0)
        log::error("basemap: could not delete rendered street tiles", {{"error", err}});
    if (street) street->clearMemory();
    setTileEpochNow();
    log::info("Rendered street tiles invalidated", {{"reason", why}});
}

int64_t MapService::cacheCapBytes() {
    // Megabytes to bytes: the fallback of 3072 gives 3221225472, which needs 64 bits.
    int64_t mb = settingsDb ? settings::readMapCacheMaxMB(*settingsDb) : 3072;
    return mb * 1024 * 1024;
}

void startMaps(server::ServerContext& ctx) {
    auto m = std::make_unique<MapService>();
    // Only a pointer is kept, so the context has to outlive its use through the service.
    m->ctx = &ctx;
    m->settingsDb = ctx.main;
    m->tilesDb = ctx.tiles;
    m->store = std::make_unique<TileStore>(ctx.tiles.get());
    // With nothing recorded, atoll turns the empty string into 0.
    m->tileEpoch = std::atoll(setting(*m, "tile_epoch").c_str());
    maprender::setLogSink([](const std::string& msg) { log::warn(msg); });
    auto kit = maprender::loadEmbeddedStreetKit();
    if (kit.ok()) {
        m->kit = kit.value;
        for (const auto& w : kit.value->warnings) log::warn(w);
    } else {
        log::error("street renderer unavailable", {{"error", kit.error}});
    }
    m->styleVersion = maprender::Version();
    m->basemap = std::make_shared<Basemap>(basemapPath(ctx));
    bool basemapChanged = installBasemap(*m);
    // The fetch callback holds the basemap weakly, so it does not prolong its life; once the
    // basemap is gone, a fetch answers with an error instead of touching it.
    std::weak_ptr<Basemap> weak = m->basemap;
    // Moving the unique_ptr into the slot does not move the object, so this pointer stays valid.
    // Through it the cap is read from the settings at each call, not fixed at start.
    MapService* raw = m.get();
    m->street = std::make_shared<StreetTiles>(
        m->kit,
        [weak](int z, int x, int y) {
            auto bm = weak.lock();
            if (!bm) return maprender::TileData{{}, false, "basemap closed"};
            return bm->fetch(z, x, y);
        },
        m->store.get(), [raw] { return raw->cacheCapBytes(); }, StreetTiles::defaultGateSize());
    slot() = std::move(m);
    MapService& s = *slot();
    const std::string recordedStyle = setting(s, "basemap_style_version");
    // A style change already drops the street tiles, so a basemap changed in the same start needs
    // no second pass.
    if (recordedStyle != s.styleVersion) {
        // A new office has drawn nothing yet: its first start only records the version.
        if (!recordedStyle.empty()) s.invalidateStreetTiles("style version changed");
        // Saved after the invalidation: if the process stops in between, the next start still sees
        // the old version and invalidates again.
        saveSetting(s, "basemap_style_version", s.styleVersion);
        log::info("Basemap style version recorded", {{"version", s.styleVersion}});
    } else if (basemapChanged) {
        // Tiles drawn from the previous basemap would show streets it no longer has.
        s.invalidateStreetTiles("basemap changed");
    }
}

}  // namespace dravo::maps
