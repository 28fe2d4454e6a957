/*
 * Turns a basemap's vector tiles into a searchable SQLite file of named places. Tiles at the
 * highest zoom are decoded and their named features gathered in memory as candidates. Only then
 * are the larger settlements picked out, because a street is kept or dropped by its distance to
 * them. Candidates are normalised, deduplicated by a unique index and stored with a matching
 * R-tree row, and the full-text index is filled last. The work goes to a temporary file that is
 * renamed over the target at the end, so a build that fails earlier leaves the old index in place.
 */
#include "geocode/place_index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "geocode/geo.h"
#include "geocode/kinds.h"
#include "geocode/normalize.h"
#include "maprender/mvt.h"
#include "maprender/tile_math.h"

namespace dravo::geocode {

// places_fts holds no text of its own: it reads norm, norm_en and kind from places by id, and with
// no triggers it stays empty until rebuilt. lat4 and lng4 are scaled, rounded coordinates that
// exist for the unique index, which decides what counts as the same place.
const char* const kPlaceIndexSchema = R"SQL(
CREATE TABLE places (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_en TEXT NOT NULL DEFAULT '',
  norm TEXT NOT NULL, norm_en TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT 'place',
  kind_label TEXT NOT NULL DEFAULT '', kind_priority INTEGER NOT NULL DEFAULT 90, population REAL NOT NULL DEFAULT 0,
  lat REAL NOT NULL, lng REAL NOT NULL, zoom INTEGER NOT NULL, src TEXT NOT NULL DEFAULT 'place',
  lat4 INTEGER NOT NULL, lng4 INTEGER NOT NULL);
CREATE INDEX idx_places_prio ON places(kind_priority, population DESC);
CREATE INDEX idx_places_norm ON places(norm);
CREATE UNIQUE INDEX uq_places_dedupe ON places(norm, src, lat4, lng4);
CREATE VIRTUAL TABLE places_fts USING fts5(norm, norm_en, kind, content='places', content_rowid='id', tokenize='unicode61');
CREATE VIRTUAL TABLE places_rtree USING rtree(id, minLat, maxLat, minLng, maxLng);
CREATE TABLE build_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

namespace {

using maprender::Feature;
using maprender::GeomType;
using maprender::Layer;

struct Candidate {
    std::string name, nameEn, kind, src;
    double population = 0;
    double lat = 0, lng = 0;
};

// Closes the handle on every return path. Statements must be finalized first, or sqlite3_close
// refuses, so each Stmt lives in a scope inside that of its Db.
struct Db {
    sqlite3* h = nullptr;
    ~Db() { sqlite3_close(h); }
};

// A failed prepare leaves s null. Callers test s or let sqlite3_step report the misuse; finalizing
// null does nothing.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
};

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "cannot open"; }

// A missing property and one that is not a string both give an empty result, which callers take as
// the cue to try the next key.
std::string text(const Layer& l, const Feature& f, std::string_view key) {
    const maprender::Value* v = l.property(f, key);
    if (!v) return {};
    if (auto s = v->asString()) return *s;
    return {};
}

// Accepts numbers stored as strings too. Zero stands for missing or unreadable, so a population of
// 0 means "not known" further down.
double number(const Layer& l, const Feature& f, std::string_view key) {
    const maprender::Value* v = l.property(f, key);
    if (!v) return 0;
    if (auto d = v->asNumber()) return *d;
    if (auto s = v->asString()) return std::atof(s->c_str());
    return 0;
}

// A point that stands for the feature, in tile units.
bool representative(const Feature& f, double& x, double& y) {
    if (f.geometry.empty() || f.geometry[0].empty()) return false;
    // A line is represented by the point halfway along its length, not by its middle vertex. For
    // (0,0), (10,0), (10,30) the total is 40 and half is 20; the first segment brings run to 10,
    // then t = (20 - 10) / 30 gives (10,10).
    if (f.type == GeomType::LineString) {
        const auto& line = f.geometry[0];
        double total = 0;
        for (size_t i = 1; i < line.size(); ++i) total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
        double half = total / 2, run = 0;
        for (size_t i = 1; i < line.size(); ++i) {
            double seg = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
            // Skipping zero-length segments avoids a division by zero. A line whose points all
            // coincide falls through to its first vertex.
            if (run + seg >= half && seg > 0) {
                double t = (half - run) / seg;
                x = line[i - 1].x + (line[i].x - line[i - 1].x) * t;
                y = line[i - 1].y + (line[i].y - line[i - 1].y) * t;
                return true;
            }
            run += seg;
        }
    } else if (f.type == GeomType::Polygon) {
        // Takes the centroid of the ring with the largest positive signed area. Starting from 0
        // passes over rings wound the other way, which is how vector tiles mark holes.
        double bestArea = 0;
        for (const auto& ring : f.geometry) {
            double a2 = 0, cx = 0, cy = 0;
            // Only consecutive points are paired, so a ring has to end with a repeat of its first
            // point. For the square (0,0), (4,0), (4,4), (0,4), (0,0), a2 is 32 (twice the area)
            // and cx is 192, so x = 192 / 96 = 2.
            for (size_t i = 0; i + 1 < ring.size(); ++i) {
                double cross = double(ring[i].x) * ring[i + 1].y - double(ring[i + 1].x) * ring[i].y;
                a2 += cross;
                cx += (ring[i].x + ring[i + 1].x) * cross;
                cy += (ring[i].y + ring[i + 1].y) * cross;
            }
            if (a2 > bestArea) {
                bestArea = a2;
                x = cx / (3 * a2);
                y = cy / (3 * a2);
            }
        }
        if (bestArea > 0) return true;
    }
    // Points end up here, as do lines without length and polygons without a positive ring. The
    // check at the top guarantees that this vertex exists.
    x = f.geometry[0][0].x;
    y = f.geometry[0][0].y;
    return true;
}

// The layers that name places: what their names are indexed as, and the kind every feature of the layer
// gets (empty: the feature's own "class").
struct NamedLayer {
    const char* layer;
    const char* src;
    const char* kind;
};
// A layer not listed here adds nothing to the index. The src values matter later: "place" rows can
// become settlements, "street" rows are filtered by distance and deduplicated more coarsely.
constexpr NamedLayer kNamedLayers[] = {
    {"place", "place", ""},       {"transportation_name", "street", "street"}, {"poi", "poi", ""},
    {"water_name", "poi", "water"}, {"park", "poi", "park"},                     {"aerodrome_label", "poi", "airport"},
};

// Appends the tile's usable named features to out. ty must count from the north, so the caller
// converts MBTiles rows first.
void collect(const maprender::VectorTile& tile, int z, int tx, int ty, std::vector<Candidate>& out) {
    const double n = std::ldexp(1.0, z);
    for (const auto& layer : tile.layers) {
        const NamedLayer* named = nullptr;
        for (const auto& l : kNamedLayers)
            if (layer.name == l.layer) named = &l;
        if (!named) continue;
        const std::string src = named->src, fixedKind = named->kind;
        for (const auto& f : layer.features) {
            if (layer.name == "park" && f.type != GeomType::Point) continue;  // named by their label points
            Candidate c;
            // The Persian name wins, then the local one. The English name fills in when both are
            // absent, so a candidate always has a name to display and normalise.
            c.name = text(layer, f, "name:fa");
            if (c.name.empty()) c.name = text(layer, f, "name");
            c.nameEn = text(layer, f, "name_en");
            if (c.nameEn.empty()) c.nameEn = text(layer, f, "name:en");
            if (c.nameEn.empty()) c.nameEn = text(layer, f, "name:latin");
            if (c.name.empty()) c.name = c.nameEn;
            if (c.name.empty()) continue;
            c.src = src;
            c.kind = fixedKind.empty() ? text(layer, f, "class") : fixedKind;
            if (c.kind.empty()) c.kind = "place";
            if (src == "place") {
                c.population = number(layer, f, "population");
                double capital = number(layer, f, "capital");
                // Only the class "city" is promoted; a town with the same capital value stays a
                // town. The new kind then drives both the label and priority lookup and the
                // settlement test.
                if (c.kind == "city" && capital == 2) c.kind = "capital";
                if (c.kind == "city" && capital == 4) c.kind = "state_capital";
            }
            double x, y;
            if (!representative(f, x, y)) continue;
            // Converts tile units to a 0..1 position across the whole world map. At zoom 2 (n =
            // 4), x = 2048 of 4096 in column 3 gives (3 + 0.5) / 4 = 0.875.
            double ux = (tx + x / layer.extent) / n, uy = (ty + y / layer.extent) / n;
            // Points in a tile's buffer, beyond its own edge, are kept because they still map to a
            // true position; only those off the world are dropped. Copies from neighbouring tiles
            // are left to the unique index.
            if (ux < 0 || ux > 1 || uy < 0 || uy > 1) continue;
            c.lng = maprender::unitXToLng(ux);
            c.lat = maprender::unitYToLat(uy);
            out.push_back(std::move(c));
        }
    }
}

// Cities and towns, bucketed by tenths of a degree, to keep street names near them.
class Settlements {
public:
    void add(double lat, double lng, double radiusM) {
        cells_[key(lat, lng)].push_back({lat, lng, radiusM});
        maxRadius_ = std::max(maxRadius_, radiusM);
    }
    // Looks through enough cells to cover the largest radius added so far, widening with latitude
    // as degrees of longitude shrink. With 6000 m at latitude 35: 6000 / 11000 / 0.82 = 0.67,
    // rounded up to 1, plus 1 gives a reach of 2, or 5 by 5 cells. The 0.2 floor bounds the reach
    // near the poles.
    bool near(double lat, double lng) const {
        int reach = static_cast<int>(std::ceil(maxRadius_ / 11000.0 / std::max(0.2, std::cos(lat * M_PI / 180)))) + 1;
        auto [cy, cx] = key(lat, lng);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                auto it = cells_.find({cy + dy, cx + dx});
                if (it == cells_.end()) continue;
                // Each settlement is judged by its own radius; the maximum only sets how far to
                // look.
                for (const auto& s : it->second)
                    if (haversineMeters(lat, lng, s.lat, s.lng) <= s.radius) return true;
            }
        return false;
    }
    bool empty() const { return cells_.empty(); }

private:
    struct S {
        double lat, lng, radius;
    };
    // floor keeps cells equally wide across zero: -0.05 goes to cell -1 and 0.05 to cell 0, where
    // truncation would put both in 0.
    static std::pair<int, int> key(double lat, double lng) {
        return {static_cast<int>(std::floor(lat * 10)), static_cast<int>(std::floor(lng * 10))};
    }
    std::map<std::pair<int, int>, std::vector<S>> cells_;
    double maxRadius_ = 0;
};

// UTC, without a zone marker in the text.
std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

// An early error return can leave a partial ".tmp" file behind; the next build to the same path
// removes it.
std::string buildPlaceIndex(const std::string& basemapPath, const std::string& outPath, const BuildOptions& options,
                            BuildSummary* summary) {
    Db src;
    if (sqlite3_open_v2(basemapPath.c_str(), &src.h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return "open basemap " + basemapPath + ": " + lastError(src.h);
    sqlite3_exec(src.h, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    int maxZoom = -1;
    {
        Stmt st(src.h, "SELECT MAX(zoom_level) FROM tiles");
        if (!st.s) return "basemap: not an MBTiles file: " + lastError(src.h);
        // MAX over an empty table still returns one row, holding NULL, so the type check is what
        // keeps maxZoom at -1.
        if (sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_type(st.s, 0) != SQLITE_NULL) maxZoom = sqlite3_column_int(st.s, 0);
    }
    if (maxZoom < 0 || maxZoom > 20) return "basemap has no tiles";

    std::vector<Candidate> candidates;
    long long tiles = 0;
    {
        Stmt st(src.h, "SELECT tile_column, tile_row, tile_data FROM tiles WHERE zoom_level = ?");
        sqlite3_bind_int(st.s, 1, maxZoom);
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
            int x = sqlite3_column_int(st.s, 0), row = sqlite3_column_int(st.s, 1);
            // This view points into memory owned by SQLite and is valid only until the next step,
            // so the tile must be decoded and its names copied within this iteration.
            std::string_view data(static_cast<const char*>(sqlite3_column_blob(st.s, 2)), sqlite3_column_bytes(st.s, 2));
            ++tiles;
            auto tile = maprender::decodeTile(data);
            if (!tile.ok()) continue;  // one bad tile loses its names, not the index
            // MBTiles counts rows from the south: at zoom 2, row 0 is row 3 from the top.
            collect(tile.value, maxZoom, x, maprender::flipRow(row, maxZoom), candidates);
            if (options.progress && tiles % 10000 == 0) options.progress("read " + std::to_string(tiles) + " tiles");
        }
        if (rc != SQLITE_DONE) return "read basemap tiles: " + lastError(src.h);
    }

    // Needs the full candidate list, since a street's tile may be read before the tile that holds
    // its city.
    Settlements settlements;
    for (const auto& c : candidates) {
        if (c.src != "place") continue;
        bool cityKind = c.kind == "city" || c.kind == "capital" || c.kind == "state_capital";
        // A known population decides alone, and the kind counts only where there is none. A city
        // of 30,000 gets the town radius, a city without a figure gets the city radius, and a town
        // of 5,000 gets none.
        if (c.population >= 50000 || (c.population <= 0 && cityKind)) {
            settlements.add(c.lat, c.lng, options.cityRadiusKm * 1000);
        } else if (c.population >= 20000 || (c.population <= 0 && c.kind == "town")) {
            settlements.add(c.lat, c.lng, options.townRadiusKm * 1000);
        }
    }

    const std::string tmp = outPath + ".tmp";
    // A leftover file would already contain the tables and make the schema step fail.
    std::remove(tmp.c_str());
    Db out;
    if (sqlite3_open_v2(tmp.c_str(), &out.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return "create " + tmp + ": " + lastError(out.h);
    char* err = nullptr;
    auto exec = [&](const char* sql) -> std::string {
        if (sqlite3_exec(out.h, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
        std::string e = err ? err : "error";
        sqlite3_free(err);
        return e;
    };
    // Without a journal nothing can be rolled back, which is acceptable because a failed build's
    // file is never moved into place.
    if (auto e = exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"); !e.empty()) return e;
    if (auto e = exec(kPlaceIndexSchema); !e.empty()) return "create place index schema: " + e;
    if (auto e = exec("BEGIN"); !e.empty()) return e;
    long long inserted = 0;
    {
        Stmt ins(out.h,
                 "INSERT OR IGNORE INTO places (name, name_en, norm, norm_en, kind, kind_label, kind_priority, population, "
                 "lat, lng, zoom, src, lat4, lng4) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        Stmt rtree(out.h, "INSERT INTO places_rtree (id, minLat, maxLat, minLng, maxLng) VALUES (?,?,?,?,?)");
        if (!ins.s || !rtree.s) return "prepare place insert: " + lastError(out.h);
        for (const auto& c : candidates) {
            // Streets alone depend on settlements; with none found, no street is indexed.
            if (c.src == "street" && !settlements.near(c.lat, c.lng)) continue;
            std::string norm = normalizeName(c.name);
            // A name made only of punctuation normalises to nothing and could never be matched.
            if (norm.empty()) continue;
            KindInfo info = kindInfo(c.kind);
            // Streets come in one piece per tile: one entry per kilometre cell is enough to find them.
            double cell = c.src == "street" ? 100 : 10000;
            sqlite3_bind_text(ins.s, 1, c.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins.s, 2, c.nameEn.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins.s, 3, norm.c_str(), -1, SQLITE_TRANSIENT);
            std::string normEn = normalizeName(c.nameEn);
            sqlite3_bind_text(ins.s, 4, normEn.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins.s, 5, c.kind.c_str(), -1, SQLITE_TRANSIENT);
            // SQLite keeps this pointer instead of copying the text, so the label must stay valid
            // until the step below.
            sqlite3_bind_text(ins.s, 6, info.label, -1, SQLITE_STATIC);
            sqlite3_bind_int(ins.s, 7, info.priority);
            sqlite3_bind_double(ins.s, 8, c.population);
            sqlite3_bind_double(ins.s, 9, std::round(c.lat * 1e6) / 1e6);
            sqlite3_bind_double(ins.s, 10, std::round(c.lng * 1e6) / 1e6);
            sqlite3_bind_int(ins.s, 11, info.zoom);
            sqlite3_bind_text(ins.s, 12, c.src.c_str(), -1, SQLITE_TRANSIENT);
            // Latitude 35.6892 becomes 3569 for a street and 356892 for anything else, so equal
            // names merge within about a kilometre or about ten metres. The first candidate in a
            // cell is the one kept.
            sqlite3_bind_int64(ins.s, 13, std::llround(c.lat * cell));
            sqlite3_bind_int64(ins.s, 14, std::llround(c.lng * cell));
            if (sqlite3_step(ins.s) != SQLITE_DONE) return "insert place: " + lastError(out.h);
            sqlite3_reset(ins.s);
            // Must come before the id is read: after an ignored insert, last_insert_rowid still
            // names an earlier row, and the position would be filed under the wrong place.
            if (sqlite3_changes(out.h) == 0) continue;  // a duplicate
            sqlite3_int64 id = sqlite3_last_insert_rowid(out.h);
            sqlite3_bind_int64(rtree.s, 1, id);
            // A point is stored as a box whose minimum and maximum are equal. The id is the one
            // from places, which is what the reverse lookup joins on.
            sqlite3_bind_double(rtree.s, 2, c.lat);
            sqlite3_bind_double(rtree.s, 3, c.lat);
            sqlite3_bind_double(rtree.s, 4, c.lng);
            sqlite3_bind_double(rtree.s, 5, c.lng);
            if (sqlite3_step(rtree.s) != SQLITE_DONE) return "insert place position: " + lastError(out.h);
            sqlite3_reset(rtree.s);
            ++inserted;
        }
    }
    // Reads all rows of places at once, so it has to follow the last insert.
    if (auto e = exec("INSERT INTO places_fts(places_fts) VALUES('rebuild')"); !e.empty()) return "full-text index: " + e;
    {
        // The phase row is what makes PlaceIndex::status report the index as built. z14_tiles
        // counts the tiles read at the highest zoom, whichever that is, including any that failed
        // to decode.
        Stmt st(out.h, "INSERT OR REPLACE INTO build_state (key, value) VALUES (?, ?)");
        std::pair<const char*, std::string> rows[] = {{"phase", "done"},
                                                      {"place_count", std::to_string(inserted)},
                                                      {"z14_tiles", std::to_string(tiles)},
                                                      {"built_at", nowText()}};
        for (const auto& [k, v] : rows) {
            sqlite3_bind_text(st.s, 1, k, -1, SQLITE_STATIC);
            sqlite3_bind_text(st.s, 2, v.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st.s) != SQLITE_DONE) return "write build state: " + lastError(out.h);
            sqlite3_reset(st.s);
        }
    }
    if (auto e = exec("COMMIT"); !e.empty()) return e;
    // VACUUM is refused inside a transaction, hence after COMMIT.
    exec("VACUUM");
    sqlite3_close(out.h);
    // Keeps the Db destructor from closing the handle a second time.
    out.h = nullptr;
    chmod(tmp.c_str(), 0644);
    // The temporary file sits beside the target, so the rename replaces it in one step.
    // Connections already open on the old file keep reading the old data until the index is opened
    // anew.
    if (std::rename(tmp.c_str(), outPath.c_str()) != 0) return "move " + tmp + " into place failed";
    if (summary) {
        summary->places = inserted;
        summary->z14Tiles = tiles;
    }
    return {};
}

}  // namespace dravo::geocode
