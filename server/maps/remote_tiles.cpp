/*
 * Serves tiles of the remote layers, from the tile store when it has them and otherwise from a web
 * service. remoteTile turns the layer into a known name, looks in the store, and on a miss builds
 * the address from the layer's pattern, downloads, checks that the bytes are an image and stores
 * them. The image type is told from the leading bytes both for stored and for downloaded tiles.
 */
#include "maps/remote_tiles.h"

#include <cstring>

#include "core/log.h"
#include "http_client/http_client.h"
#include "maps/tile_store.h"
#include "settings/app_settings.h"

namespace dravo::maps {
namespace {

struct LayerUrl {
    const char* layer;
    const char* pattern;
};

// Public services per layer; an office may point any layer elsewhere with its setting.
constexpr LayerUrl kDefaults[] = {
    {"hot", "https://a.tile.openstreetmap.fr/hot/{z}/{x}/{y}.png"},
    {"satellite", "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"},
    {"map", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
    {"hybrid", "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"},
    {"terrain", "https://a.tile.opentopomap.org/{z}/{x}/{y}.png"},
    {"roadmap", "https://a.basemaps.cartocdn.com/rastertiles/voyager/{z}/{x}/{y}.png"},
};

}  // namespace

// A name not in the table becomes hot, so the store key and the setting name built from the result
// come from a fixed set.
std::string canonicalLayer(const std::string& layer) {
    for (const auto& d : kDefaults)
        if (layer == d.layer) return layer;
    return "hot";
}

std::string urlPattern(db::Database* settingsDb, const std::string& layer) {
    std::string l = canonicalLayer(layer);
    if (settingsDb) {
        // For terrain the setting is map_url_terrain. An empty value or another scheme falls
        // through to the layer's default.
        std::string custom = settings::getSetting(*settingsDb, "map_url_" + l);
        // Only web addresses: a setting must not make the server read files or other schemes.
        if (custom.rfind("http://", 0) == 0 || custom.rfind("https://", 0) == 0) return custom;
    }
    for (const auto& d : kDefaults)
        if (l == d.layer) return d.pattern;
    return kDefaults[0].pattern;
}

// With z 3, x 5 and y 2, {z}/{x}/{y}.png becomes 3/5/2.png. A brace that is never closed is copied
// as it stands.
std::string expandPattern(const std::string& pattern, int z, int x, int y) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            size_t close = pattern.find('}', i);
            if (close != std::string::npos) {
                std::string key = pattern.substr(i + 1, close - i - 1);
                if (key == "z") {
                    out += std::to_string(z);
                } else if (key == "x") {
                    out += std::to_string(x);
                } else if (key == "y") {
                    out += std::to_string(y);
                } else if (key == "s") {
                    // Spreads requests over the hosts a, b and c. The choice depends on the tile
                    // alone, so x 5 and y 2 give 7 % 3 = 1, which is b each time.
                    out += static_cast<char>('a' + (x + y) % 3);
                } else {
                    // An unknown placeholder is kept with its braces.
                    out += pattern.substr(i, close - i + 1);
                }
                // Leaves i on the closing brace; the loop's own step then moves past it.
                i = close;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// Returns an empty string for bytes of no known image type, which the callers take as not an
// image.
std::string sniffImageType(const std::string& b) {
    auto starts = [&](const char* sig, size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its size and vary, so only the marks on either side are
    // compared.
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return "image/webp";
    return {};
}

RemoteTile remoteTile(TileStore& store, db::Database* settingsDb, const std::string& layerIn, int z, int x, int y) {
    RemoteTile out;
    const std::string layer = canonicalLayer(layerIn);
    // A stored entry that is not a recognised image is passed over and the tile is downloaded
    // afresh.
    if (auto cached = store.get(z, x, y, layer)) {
        std::string type = sniffImageType(*cached);
        if (!type.empty()) {
            log::info("Served From Cache", {{"layer", layer}, {"z", z}, {"x", x}, {"y", y}});
            out.body = std::move(*cached);
            out.contentType = type;
            out.fromCache = true;
            return out;
        }
    }
    http::Request req;
    req.url = expandPattern(urlPattern(settingsDb, layer), z, x, y);
    // The caller waits for this download, so a slow or unreachable service must not hold it for
    // long.
    req.timeout = std::chrono::seconds(15);
    req.connectTimeout = std::chrono::seconds(5);
    req.headers.set("User-Agent", "Dravo/3.8 (office map tile cache)");
    http::Response resp = http::send(req);
    if (!resp.ok) {
        log::warn("Network Error", {{"layer", layer}, {"url", req.url}, {"error", resp.error}});
        out.status = 502;
        out.error = "tile download failed";
        return out;
    }
    if (resp.status < 200 || resp.status > 299) {
        log::warn("Error Downloading Rasters", {{"layer", layer}, {"url", req.url}, {"status", resp.status}});
        out.status = 502;
        out.error = "tile download failed";
        return out;
    }
    // A service may send an error page with status 200; testing the bytes before the store keeps
    // such a page out of the cache.
    std::string type = sniffImageType(resp.body);
    if (type.empty()) {
        out.status = 502;
        out.error = "Downloaded tile is not an image";
        return out;
    }
    std::string err;
    // A failed store is logged and the tile is still delivered. The store comes first because the
    // body is moved out of the response right after.
    if (!store.put(z, x, y, layer, resp.body, err)) log::error("Failed to insert tile", {{"layer", layer}, {"error", err}});
    out.body = std::move(resp.body);
    out.contentType = type;
    return out;
}

}  // namespace dravo::maps
