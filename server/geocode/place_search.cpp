/*
 * Answers name searches, city lists and nearest-place lookups from the index file. Each request
 * leases a read-only SQLite connection from a small pool, runs its query and gives the connection
 * back when the lease ends. Text goes through the same normalisation as the stored names, then to
 * a full-text prefix match, and to a slower substring match only if that finds nothing. A
 * process-wide slot holds the index in use and can be swapped while requests still work with the
 * previous one.
 */
#include "geocode/place_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "geocode/geo.h"
#include "geocode/kinds.h"
#include "geocode/normalize.h"

namespace dravo::geocode {
namespace {

using server::Outcome;
using Places = std::vector<Place>;

// The order is tied to the column numbers in readPlace, so change both together. Every query that
// uses the list must give places the alias p.
constexpr const char* kColumns =
    "p.id, p.name, p.name_en, p.kind, p.kind_label, p.lat, p.lng, p.population, p.src, p.kind_priority, p.norm, p.norm_en";

Place readPlace(sqlite3_stmt* st) {
    auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    Place p;
    p.id = sqlite3_column_int64(st, 0);
    p.name = text(1);
    p.nameEn = text(2);
    p.kind = text(3);
    p.kindLabel = text(4);
    p.lat = sqlite3_column_double(st, 5);
    p.lng = sqlite3_column_double(st, 6);
    p.population = sqlite3_column_double(st, 7);
    p.src = text(8);
    p.priority = sqlite3_column_int(st, 9);
    p.norm = text(10);
    p.normEn = text(11);
    return p;
}

// Keeps a prepare error until rows() is called, so callers need only guard their binds with st.
// Declare it after the Lease: it is then destroyed first, and the connection goes back to the pool
// with no statement open.
struct Query {
    sqlite3_stmt* st = nullptr;
    std::string error;
    Query(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
    }
    ~Query() { sqlite3_finalize(st); }
    // All rows; false with error set when a step fails.
    bool rows(sqlite3* db, Places& out) {
        if (!error.empty()) return false;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(readPlace(st));
        // Rows read before the failure stay in out, so callers must discard it when this returns
        // false.
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            return false;
        }
        return true;
    }
};

// Wraps the text for a substring match and escapes LIKE's wildcards, so a_b becomes %a\_b%. The
// query must name the backslash in its ESCAPE clause for this to work.
std::string likePattern(const std::string& norm) {
    std::string out = "%";
    for (char c : norm) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

}  // namespace

// Holds one connection for the length of a scope. When none could be had, db() is null and error
// says why.
class PlaceIndex::Lease {
public:
    Lease(PlaceIndex& idx) : idx_(idx), db_(idx.take(error)) {}
    ~Lease() {
        if (db_) idx_.give(db_);
    }
    sqlite3* db() const { return db_; }
    // Must be declared before db_: members are initialised in declaration order, and take() writes
    // into this string while db_ is being set.
    std::string error;

private:
    PlaceIndex& idx_;
    sqlite3* db_;
};

// Takes one connection up front so that a path that cannot be opened fails here and not on the
// first request. An index that opens but has no build state is still returned, with built_ false.
std::shared_ptr<PlaceIndex> PlaceIndex::open(const std::string& path, std::string& error) {
    std::shared_ptr<PlaceIndex> idx(new PlaceIndex(path));
    sqlite3* db = idx->take(error);
    if (!db) return nullptr;
    idx->give(db);
    idx->built_ = idx->status().built;
    return idx;
}

// Closes idle connections only, so every Lease must have ended before the index is destroyed.
PlaceIndex::~PlaceIndex() {
    for (sqlite3* db : idle_) sqlite3_close(db);
}

// Reuses the most recently returned connection, else opens a new one after the lock is released,
// so a slow open does not hold up other threads.
sqlite3* PlaceIndex::take(std::string& error) {
    {
        std::lock_guard lock(mu_);
        if (!idle_.empty()) {
            sqlite3* db = idle_.back();
            idle_.pop_back();
            return db;
        }
    }
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking per connection. That relies on the pool: a handle is
    // either idle or held by one Lease, never used by two threads at once.
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open the place index";
        // A failed open usually still yields a handle, which has to be closed, and only after its
        // message has been copied.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "PRAGMA query_only=ON; PRAGMA busy_timeout=5000;", nullptr, nullptr, nullptr);
    return db;
}

void PlaceIndex::give(sqlite3* db) {
    std::lock_guard lock(mu_);
    // The limit is on idle connections, not on concurrent ones: with nine leases out at once, the
    // ninth to come back is closed.
    if (idle_.size() < 8) {
        idle_.push_back(db);
    } else {
        sqlite3_close(db);
    }
}

// A failed lease or a missing build_state table returns the status as constructed, without an
// error message.
IndexStatus PlaceIndex::status() {
    IndexStatus s;
    Lease lease(*this);
    if (!lease.db()) return s;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(lease.db(), "SELECT key, value FROM build_state", -1, &st, nullptr) != SQLITE_OK) return s;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const unsigned char* v = sqlite3_column_text(st, 1);
        std::string value = v ? reinterpret_cast<const char*>(v) : "";
        if (k == "phase") s.phase = value;
        if (k == "place_count") s.placeCount = value;
        if (k == "built_at") s.updatedAt = value;
    }
    sqlite3_finalize(st);
    // Any non-empty phase counts as built; the builder writes that row in the same transaction as
    // the places.
    s.built = !s.phase.empty();
    return s;
}

// Each word becomes a quoted prefix and all must match: new york gives "new"* AND "york"*. The
// quotes make FTS5 read a word as text and not as an operator. Blank input gives an empty
// expression, which callers rule out by asking for two characters first.
std::string ftsPrefixQuery(const std::string& normalized) {
    std::string out;
    size_t i = 0;
    while (i < normalized.size()) {
        size_t j = normalized.find(' ', i);
        if (j == std::string::npos) j = normalized.size();
        if (j > i) {
            if (!out.empty()) out += " AND ";
            out += '"';
            for (size_t k = i; k < j; ++k) {
                if (normalized[k] == '"') out += '"';
                out += normalized[k];
            }
            out += "\"*";
        }
        i = j + 1;
    }
    return out;
}

Outcome<std::vector<Place>> PlaceIndex::search(const SearchQuery& q) {
    using O = Outcome<Places>;
    std::string norm = normalizeName(q.q);
    // Counts characters after normalisation, not bytes: "q!" shrinks to "q" and is refused, while
    // two Persian letters pass.
    if (charCount(norm) < 2) return O::fail(400, "query too short");
    Lease lease(*this);
    if (!lease.db()) return O::fail(500, "geocode index unavailable: " + lease.error);
    Places rows;
    {
        // MATCH covers all indexed columns, so the kind is searched along with both names. The
        // limit applies to the full-text rank, and the sort further down only reorders the rows
        // that got through.
        Query fts(lease.db(), std::string("SELECT ") + kColumns +
                                  " FROM places_fts JOIN places p ON p.id = places_fts.rowid WHERE places_fts MATCH ?1 "
                                  "ORDER BY rank LIMIT ?2");
        if (fts.st) {
            std::string expr = ftsPrefixQuery(norm);
            sqlite3_bind_text(fts.st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(fts.st, 2, q.limit);
        }
        if (!fts.rows(lease.db(), rows)) {
            log::error("geocode: fts query", {{"error", fts.error}, {"q", norm}});
            return O::fail(500, "geocode search failed");
        }
    }
    // The full-text query matches only the beginnings of words, so this catches text inside them:
    // "hran" finds "tehran". It looks at norm alone, not at the English name.
    if (rows.empty()) {
        Query like(lease.db(), std::string("SELECT ") + kColumns +
                                   " FROM places p WHERE p.norm LIKE ?1 ESCAPE '\\' ORDER BY p.kind_priority ASC, "
                                   "p.population DESC LIMIT 20");
        if (like.st) {
            std::string pattern = likePattern(norm);
            sqlite3_bind_text(like.st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (!like.rows(lease.db(), rows)) {
            log::error("geocode: like query", {{"error", like.error}, {"q", norm}});
            return O::fail(500, "geocode search failed");
        }
    }
    const bool centred = q.lat && q.lng;
    struct Ranked {
        // Points into rows, which must not change size while the ranking is in use.
        const Place* p;
        bool exact, within;
        double distance;
    };
    std::vector<Ranked> ranked;
    for (const auto& p : rows) {
        Ranked r{&p, p.norm == norm || p.normEn == norm, false, 0};
        if (centred) {
            r.distance = haversineMeters(*q.lat, *q.lng, p.lat, p.lng);
            // The radius filters nothing here; it only moves nearer places up.
            r.within = r.distance <= q.radius;
        }
        ranked.push_back(r);
    }
    // An exact name beats everything, even one far outside the radius. Then come places within the
    // radius, lower priority numbers, larger populations and shorter distances, with the name as
    // the last key. Full ties keep the order of the query.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.exact != b.exact) return a.exact;
        if (centred && a.within != b.within) return a.within;
        if (a.p->priority != b.p->priority) return a.p->priority < b.p->priority;
        if (a.p->population != b.p->population) return a.p->population > b.p->population;
        if (centred && a.distance != b.distance) return a.distance < b.distance;
        return a.p->name < b.p->name;
    });
    Places out;
    for (const auto& r : ranked) {
        // Still needed after the substring query, which returns up to 20 rows whatever the limit.
        if (static_cast<int>(out.size()) >= q.limit) break;
        out.push_back(*r.p);
    }
    return out;
}

Outcome<std::vector<Place>> PlaceIndex::cities(const std::string& q, int limit) {
    using O = Outcome<Places>;
    Lease lease(*this);
    if (!lease.db()) return O::fail(500, "geocode index unavailable: " + lease.error);
    const std::string range = " p.kind_priority BETWEEN " + std::to_string(kCityPriorityMin) + " AND " + std::to_string(kCityPriorityMax);
    Places rows;
    std::string norm = normalizeName(q);
    // Unlike search, a short or empty query is no error here: it lists the most populous cities.
    if (charCount(norm) < 2) {
        Query all(lease.db(), std::string("SELECT ") + kColumns + " FROM places p WHERE" + range +
                                  " ORDER BY p.population DESC, p.name LIMIT ?1");
        if (all.st) sqlite3_bind_int(all.st, 1, limit);
        if (!all.rows(lease.db(), rows)) return O::fail(500, "geocode cities failed");
        return rows;
    }
    Query fts(lease.db(), std::string("SELECT ") + kColumns +
                              " FROM places_fts JOIN places p ON p.id = places_fts.rowid WHERE places_fts MATCH ?1 AND" + range +
                              " ORDER BY rank LIMIT 200");
    if (fts.st) {
        std::string expr = ftsPrefixQuery(norm);
        sqlite3_bind_text(fts.st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    }
    if (!fts.rows(lease.db(), rows)) {
        log::error("geocode: fts query", {{"error", fts.error}, {"q", norm}});
        return O::fail(500, "geocode cities failed");
    }
    if (rows.empty()) {
        Query like(lease.db(), std::string("SELECT ") + kColumns + " FROM places p WHERE p.norm LIKE ?1 ESCAPE '\\' AND" +
                                   range + " ORDER BY p.population DESC LIMIT 200");
        if (like.st) {
            std::string pattern = likePattern(norm);
            sqlite3_bind_text(like.st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (!like.rows(lease.db(), rows)) {
            log::error("geocode: like query", {{"error", like.error}, {"q", norm}});
            return O::fail(500, "geocode cities failed");
        }
    }
    // Cuts without sorting again, so the order stays that of the query: text rank for a prefix
    // match, population for a substring match.
    if (static_cast<int>(rows.size()) > limit) rows.resize(limit);
    return rows;
}

Outcome<std::vector<Place>> PlaceIndex::reverse(double lat, double lng, double radius) {
    using O = Outcome<Places>;
    Lease lease(*this);
    if (!lease.db()) return O::fail(500, "geocode index unavailable: " + lease.error);
    // Converts metres to degrees at 111,320 m per degree of latitude. With a radius of 1000 at
    // latitude 60, dLat is about 0.009 and dLng twice that, as the cosine is 0.5. The 0.01 floor
    // avoids dividing by almost nothing at the poles.
    double dLat = radius / 111320.0;
    double dLng = dLat / std::max(0.01, std::cos(lat * M_PI / 180));
    Query box(lease.db(), std::string("SELECT ") + kColumns +
                              " FROM places_rtree r JOIN places p ON p.id = r.id WHERE r.minLat <= ?1 AND r.maxLat >= ?2 "
                              "AND r.minLng <= ?3 AND r.maxLng >= ?4 LIMIT 2000");
    if (box.st) {
        // The upper bounds go with the minimum columns and the lower bounds with the maximum ones,
        // which makes this an overlap test between boxes.
        sqlite3_bind_double(box.st, 1, lat + dLat);
        sqlite3_bind_double(box.st, 2, lat - dLat);
        sqlite3_bind_double(box.st, 3, lng + dLng);
        sqlite3_bind_double(box.st, 4, lng - dLng);
    }
    Places rows;
    if (!box.rows(lease.db(), rows)) {
        log::error("geocode: reverse query", {{"error", box.error}});
        return O::fail(500, "geocode reverse failed");
    }
    std::vector<std::pair<double, Place>> near;
    for (auto& p : rows) {
        double d = haversineMeters(lat, lng, p.lat, p.lng);
        // The box reaches past the circle at its corners, up to about 1.4 times the radius, so the
        // true distance decides.
        if (d <= radius) near.emplace_back(d, std::move(p));
    }
    std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
        // The id settles equal distances, so the same request gives the same order each time.
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    Places out;
    for (auto& [d, p] : near) out.push_back(std::move(p));
    return out;
}

namespace {
// A static inside a function is created on first use, so the slot and its mutex are ready even if
// called during start-up of other globals.
std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PlaceIndex>& currentSlot() {
    static std::shared_ptr<PlaceIndex> s;
    return s;
}
}  // namespace

// Returns a copy of the pointer, so the caller's index stays alive even if it is replaced
// meanwhile. It is null until one has been set.
std::shared_ptr<PlaceIndex> currentIndex() {
    std::lock_guard lock(currentMutex());
    return currentSlot();
}

void setCurrentIndex(std::shared_ptr<PlaceIndex> index) {
    std::lock_guard lock(currentMutex());
    // If nobody else holds the previous index, it is destroyed here, closing its idle connections
    // while the lock is held.
    currentSlot() = std::move(index);
}

}  // namespace dravo::geocode
