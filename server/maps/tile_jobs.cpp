/*
 * Fills the street tile cache ahead of demand, either for a box given as text or around the
 * coordinates held in the database, and checks a basemap file on request. Both drawing paths turn
 * degrees into tile numbers, ask the street renderer's cache first and draw only what it misses.
 * They get that renderer from the shared map service, which must already be up with an available
 * basemap. The box and file functions report failure through a returned message, while the warm-up
 * only logs.
 */
#include "maps/tile_jobs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "db/database.h"
#include "maprender/tile_math.h"
#include "maps/map_service.h"
#include "settings/app_settings.h"

namespace dravo::maps {
namespace {

// from_chars skips no blanks, so they are trimmed first. It also stops quietly at the first odd
// character and accepts "inf" and "nan", hence the checks that the whole string was used and that
// the value is finite: "59x" fails.
bool parseNumber(std::string s, double& out) {
    s.erase(0, s.find_first_not_of(" \t"));
    // For a string of blanks the first erase has emptied it; here npos + 1 wraps to 0, so nothing
    // goes wrong.
    s.erase(s.find_last_not_of(" \t") + 1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

std::string parseBbox(const std::string& text, Bbox& out) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end so the last part is pushed too. "1,2,3," gives four parts, the
    // last one empty, which parseNumber refuses.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() != 4) return "--bbox must be south,west,north,east (got \"" + text + "\")";
    double v[4];
    for (int i = 0; i < 4; ++i)
        if (!parseNumber(parts[i], v[i])) return "--bbox: \"" + parts[i] + "\" is not a number";
    out = {v[0], v[1], v[2], v[3]};
    // Equal edges pass, so a single point is a valid box. A box across the 180th meridian has west
    // > east and is refused.
    if (out.south < -90 || out.north > 90 || out.west < -180 || out.east > 180 || out.south > out.north || out.west > out.east)
        return "--bbox must be south,west,north,east (got \"" + text + "\")";
    return {};
}

std::string renderRange(const std::string& bboxText, int minz, int maxz, RangeSummary& summary) {
    if (minz < 0 || maxz > 19 || minz > maxz) return "invalid zoom range " + std::to_string(minz) + "-" + std::to_string(maxz);
    Bbox box;
    if (auto err = parseBbox(bboxText, box); !err.empty()) return err;
    MapService* m = mapService();
    if (!m || !m->basemap || !m->basemap->available() || !m->street)
        return "local basemap is not available: " + (m && m->basemap ? m->basemap->info().reason : std::string("not started"));
    for (int z = minz; z <= maxz; ++z) {
        int x0 = maprender::lngToTileX(box.west, z), x1 = maprender::lngToTileX(box.east, z);
        // Tile rows grow southwards, so the northern edge gives the first row. Both ends are
        // included.
        int y0 = maprender::latToTileY(box.north, z), y1 = maprender::latToTileY(box.south, z);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                if (m->street->cached(z, x, y)) {
                    ++summary.cached;
                    continue;
                }
                // The 30 seconds are per tile. A failed tile is counted and the loop goes on, so
                // an empty return can still come with summary.failed above zero.
                StreetResult r = m->street->render(z, x, y, Clock::now() + std::chrono::seconds(30));
                if (r.png) {
                    ++summary.rendered;
                } else {
                    ++summary.failed;
                    log::warn("render-tiles: tile failed", {{"tile", tileKey(z, x, y)}, {"error", r.error}});
                }
            }
    }
    return {};
}

void startWarmup(server::ServerContext& ctx) {
    MapService* m = mapService();
    std::string provider = ctx.main ? settings::readMapProvider(*ctx.main) : "local";
    if (!m || !m->basemap || !m->basemap->available() || !m->street || provider != "local") {
        log::info("Basemap warm-up skipped");
        return;
    }
    std::vector<std::pair<double, double>> points;
    if (auto conn = ctx.main->acquire()) {
        db::Statement st(*conn, "SELECT DISTINCT lat, lng FROM melk WHERE lat != 0 AND lng != 0");
        while (st.step()) points.emplace_back(st.f64(0), st.f64(1));
    }
    std::shuffle(points.begin(), points.end(), std::mt19937(std::random_device{}()));
    log::info("Basemap warm-up started", {{"properties", static_cast<int64_t>(points.size())}});
    // The detached thread takes the points with it but holds the map service by plain pointer, so
    // the service must outlive the run.
    std::thread([m, points = std::move(points)] {
        std::set<std::tuple<int, int, int>> seen;
        long long rendered = 0;
        for (const auto& [lat, lng] : points) {
            for (int z = 10; z <= 14; ++z) {
                int x = maprender::lngToTileX(lng, z), y = maprender::latToTileY(lat, z);
                // Neighbouring properties share tiles, above all at zoom 10, where one tile spans
                // 360 / 1024, about 0.35 degrees of longitude. Each tile is therefore looked up
                // once per run.
                if (!seen.insert({z, x, y}).second) continue;
                if (m->street->cached(z, x, y)) continue;
                if (m->street->render(z, x, y, Clock::now() + kTileLimit).png) ++rendered;
            }
        }
        log::info("Basemap warm-up finished", {{"rendered", static_cast<int64_t>(rendered)}});
    }).detach();
}

std::string verifyBasemapCommand(const std::string& path, std::string& report) {
    BasemapInfo info;
    Expectations want;
    std::string sha, err;
    if (!sha256File(path, sha, err)) return "basemap: cannot read " + path + ": " + err;
    std::string_view builtin = builtInBasemap();
    // A file with the same digest as the built-in basemap is held to strict checks and its known
    // tile count; other files get the default expectations.
    if (!builtin.empty() && sha256Hex(builtin) == sha) {
        want.strict = true;
        want.tileCount = builtInBasemapTiles();
    }
    if (auto e = verifyBasemapFile(path, want, info); !e.empty()) return e;
    char buf[1024];
    std::snprintf(buf, sizeof buf, "basemap OK: %s (z0-%d, %lld tiles, sha256 %s)\n", path.c_str(), info.maxZoom,
                  static_cast<long long>(info.tiles), sha.c_str());
    report = buf;
    return {};
}

}  // namespace dravo::maps
