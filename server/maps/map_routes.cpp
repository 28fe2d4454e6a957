/*
 * Answers the map tile requests and the status and clear requests of the tile cache. A tile
 * request has its coordinates checked, then goes either to the local street renderer or to the
 * remote tile store, depending on the provider setting. The local path falls back to the remote
 * one when the basemap is unavailable or a render fails. Browser caching rests on an ETag that
 * includes the tile epoch, so clearing the cache makes earlier tags stale.
 */
#include "maps/map_routes.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json.h"
#include "core/log.h"
#include "maps/map_service.h"
#include "maps/remote_tiles.h"
#include "settings/app_settings.h"

namespace dravo::maps {
namespace {

using httpd::Request;
using httpd::Response;

// Digits only, as a tile path carries them; refuses signs, blanks and overlong numbers.
bool tileNumber(const std::string& s, int& out) {
    // Seven digits keep the value at 9999999 or less, so the sum below cannot overflow an int.
    if (s.empty() || s.size() > 7) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// z, x and y of the path, checked before any work; false after answering 400.
bool tileCoords(const Request& req, Response& res, int& z, int& x, int& y) {
    // The zoom is tested before the shifts, which keeps them at 19 or less. At zoom 3, x and y may
    // run from 0 to 7.
    if (!tileNumber(req.param("z"), z) || !tileNumber(req.param("x"), x) || !tileNumber(req.param("y"), y) || z > 19 ||
        x >= (1 << z) || y >= (1 << z)) {
        httpd::sendError(res, 400, "invalid tile coordinates");
        return false;
    }
    return true;
}

// The body is shared, not copied, so a cached tile can be sent as it is. A null source leaves out
// the X-Tile-Source header.
void sendImage(Response& res, std::shared_ptr<const std::string> body, const std::string& type, const char* source) {
    res.status = 200;
    res.sharedBody = std::move(body);
    res.contentType = type;
    if (source) res.setHeader("X-Tile-Source", source);
}

void sendRemote(Response& res, MapService* m, const std::string& layer, int z, int x, int y, bool markRemote) {
    if (!m || !m->store) return httpd::sendError(res, 502, "tile download failed");
    // The remote status and error are passed on to the client unless the status is 200.
    RemoteTile t = remoteTile(*m->store, m->settingsDb.get(), layer, z, x, y);
    if (t.status != 200) return httpd::sendError(res, t.status, t.error);
    sendImage(res, std::make_shared<const std::string>(std::move(t.body)), t.contentType, markRemote ? "remote" : nullptr);
}

// "local street tile render failed" at most once per tile per hour.
void logRenderFailure(const std::string& key, const std::string& error) {
    static std::mutex mu;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> logged;
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mu);
        // Entries older than an hour go first. If too many recent ones remain, all are dropped,
        // which bounds the memory but lets a tile be logged again sooner.
        if (logged.size() > 4096) {
            for (auto it = logged.begin(); it != logged.end();)
                it = now - it->second > std::chrono::hours(1) ? logged.erase(it) : std::next(it);
            if (logged.size() > 4096) logged.clear();
        }
        auto it = logged.find(key);
        if (it != logged.end() && now - it->second < std::chrono::hours(1)) return;
        logged[key] = now;
    }
    log::warn("local street tile render failed; serving remote fallback", {{"tile", key}, {"error", error}});
}

// The header may list several tags. Each is trimmed and loses its weak prefix, so W/"a", "b"
// matches either "a" or "b"; a star matches any tag.
bool etagMatches(const std::string& header, const std::string& etag) {
    if (header.empty()) return false;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t comma = header.find(',', pos);
        std::string item = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.rfind("W/", 0) == 0) item.erase(0, 2);
        if (item == etag || item == "*") return true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return false;
}

// The steps run from cheap to costly: a 304 from the tag alone, then the memory cache, then a
// render with a deadline.
void serveStreet(Request& req, Response& res, int z, int x, int y) {
    MapService* m = mapService();
    if (!m || !m->basemap || !m->basemap->available() || !m->street) {
        return sendRemote(res, m, "hot", z, x, y, true);
    }
    // Built in one string: every warm tile answer makes it, and adding up the pieces cost an allocation each.
    std::string etag;
    etag.reserve(m->styleVersion.size() + 48);
    etag += '"';
    etag += m->styleVersion;
    // Style s1, epoch 5 and tile 3/4/2 give the tag "s1-5-3/4/2", quotes included.
    const std::pair<char, long long> parts[] = {{'-', m->tileEpoch.load()}, {'-', z}, {'/', x}, {'/', y}};
    for (const auto& [separator, number] : parts) {
        // A 64-bit number takes at most 20 characters with its sign, so the conversion always
        // fits.
        char digits[24];
        etag += separator;
        etag.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    }
    etag += '"';
    if (etagMatches(req.header("If-None-Match"), etag)) {
        res.empty(304);
        res.setHeader("ETag", etag);
        return;
    }
    auto png = m->street->cached(z, x, y);
    if (!png) {
        StreetResult r = m->street->render(z, x, y, Clock::now() + kTileLimit);
        if (!r.png) {
            logRenderFailure(tileKey(z, x, y), r.error);
            return sendRemote(res, m, "hot", z, x, y, true);
        }
        png = r.png;
    }
    res.headers.reserve(3);
    sendImage(res, std::move(png), "image/png", "local");
    res.setHeader("ETag", std::move(etag));
    // A URL with a v parameter, whatever its value, may be kept for a year (31536000 seconds);
    // others for one day.
    res.setHeader("Cache-Control", req.hasQuery("v") ? "public, max-age=31536000, immutable" : "public, max-age=86400");
}

}  // namespace

void tile(Request& req, Response& res) {
    int z, x, y;
    if (!tileCoords(req, res, z, x, y)) return;
    MapService* m = mapService();
    // Without a settings database the local provider is used.
    std::string provider = m && m->settingsDb ? settings::readMapProvider(*m->settingsDb) : "local";
    if (provider == "local") return serveStreet(req, res, z, x, y);
    std::string layer = m && m->settingsDb ? settings::readMapLayer(*m->settingsDb) : "hot";
    sendRemote(res, m, layer, z, x, y, false);
}

// Serves the street map whatever provider is set, unlike tile().
void streetTile(Request& req, Response& res) {
    int z, x, y;
    if (!tileCoords(req, res, z, x, y)) return;
    serveStreet(req, res, z, x, y);
}

void mapStatus(Request& req, Response& res) {
    MapService* m = mapService();
    // Each field has a fallback, so the status can be answered even before the map service has
    // started.
    BasemapInfo info = m && m->basemap ? m->basemap->info() : BasemapInfo{false, "map service not started"};
    nlohmann::ordered_json body;
    body["available"] = info.available;
    body["reason"] = info.reason;
    body["version"] = info.version;
    body["size_bytes"] = info.sizeBytes;
    body["max_zoom"] = info.maxZoom;
    body["basemap"] = "basemap/iran_vec.mbtiles";
    body["provider"] = m && m->settingsDb ? settings::readMapProvider(*m->settingsDb) : "local";
    body["style_version"] = m ? m->styleVersion : "";
    body["cache_tiles"] = m && m->store ? m->store->count() : 0;
    body["cache_bytes"] = m && m->store ? m->store->bytes() : 0;
    body["tile_epoch"] = m ? m->tileEpoch.load() : 0;
    httpd::sendJson(res, body);
}

void cacheStatus(Request& req, Response& res) {
    MapService* m = mapService();
    BasemapInfo info = m && m->basemap ? m->basemap->info() : BasemapInfo{};
    nlohmann::ordered_json body;
    body["tiles"] = m && m->store ? m->store->count() : 0;
    body["bytes"] = m && m->store ? m->store->bytes() : 0;
    body["tile_epoch"] = m ? m->tileEpoch.load() : 0;
    body["basemap_available"] = info.available;
    body["basemap_version"] = info.version;
    body["basemap_bytes"] = info.sizeBytes;
    body["style_version"] = m ? m->styleVersion : "";
    httpd::sendJson(res, body);
}

void cacheClear(Request& req, Response& res) {
    MapService* m = mapService();
    if (!m || !m->store) return httpd::sendError(res, 500, "failed to clear map cache");
    // The memory cache is emptied before the store, so it is cleared even if the store then fails.
    if (m->street) m->street->clearMemory();
    std::string err;
    int64_t deleted = m->store->clearAll(err);
    // A negative count means failure; 0 only means there was nothing to delete.
    if (deleted < 0) {
        log::error("map cache: clear failed", {{"error", err}});
        return httpd::sendError(res, 500, "failed to clear map cache");
    }
    // Moved on only after a successful clear, so after a failure the browsers' tags stay valid.
    m->setTileEpochNow();
    nlohmann::ordered_json body;
    body["deleted"] = deleted;
    body["tile_epoch"] = m->tileEpoch.load();
    httpd::sendJson(res, body);
}

}  // namespace dravo::maps
