/*
 * Serves the zone requests from the database. Writes take one path: the handler decodes the input,
 * a transaction changes the zone and its agent rows together, and after the commit the handler
 * writes the activity log and answers. Create and update are checked against the stored zones
 * inside that transaction; update and delete hand back the zone as it was, for the log. Reads load
 * the zones in id order, and the lookup tests the point against them in turn.
 */
#include "zones/zone_routes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "core/outcome.h"
#include "db/query_one.h"
#include "db/record.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/params.h"
#include "text/text.h"
#include "zones/zone_geometry.h"

namespace dravo::zones {
namespace {

using Json = nlohmann::ordered_json;
using server::Outcome;

constexpr const char* kDefaultColor = "#3b82f6";

struct Zone {
    int64_t id = 0;
    std::string name, color, geojson, createdAt, updatedAt;
    std::vector<int64_t> agentIds;  // the activity log's copy only
};

// Gives the column list, the row reader and the JSON form from one place. agentIds is not in it,
// because those rows live in zone_agents.
const db::Record<Zone>& zoneTable() {
    static const db::Record<Zone> table = {
        {"id", "id", &Zone::id}, {"name", "name", &Zone::name}, {"color", "color", &Zone::color},
        {"geojson", "geojson", &Zone::geojson}, {"created_at", "created_at", &Zone::createdAt},
        {"updated_at", "updated_at", &Zone::updatedAt},
    };
    return table;
}

// The zone as the activity log keeps it.
Json logValues(const Zone& z) {
    Json j;
    j["id"] = z.id;
    j["name"] = z.name;
    j["color"] = z.color;
    j["geojson"] = z.geojson;
    j["agent_ids"] = z.agentIds;
    return j;
}

// Decodes the write body; false after answering 400 (the decoder's message for a body that is no JSON).
bool readZone(const httpd::Request& req, httpd::Response& res, Zone& z) {
    httpd::BodyReader b(req, httpd::kLegacyBody);
    if (!b.decodeError().empty()) return httpd::sendError(res, 400, b.decodeError()), false;
    if (!b.parsed()) return httpd::sendError(res, 400, "invalid request"), false;
    // The chain stops at the first text that fails, and agent_ids is looked at only after all
    // three pass. With no array to read, agentIds stays empty, which on update removes the zone's
    // agents, because replaceAgents deletes the old rows first.
    if (b.text("name", z.name) && b.text("color", z.color) && b.text("geojson", z.geojson))
        if (const auto* ids = b.array("agent_ids"))
            for (const auto& v : *ids) {
                int64_t id = 0;
                if (!httpd::BodyReader::asInteger(v, id, httpd::kLegacyBody)) {
                    b.fail("agent_ids", "integer");
                    break;
                }
                z.agentIds.push_back(id);
            }
    if (!b.ok()) return httpd::sendError(res, 400, "invalid value for " + b.failedMember()), false;
    return true;
}

Outcome<std::vector<Zone>> loadZones(db::Connection& conn) {
    std::vector<Zone> out;
    db::Statement st(conn, "SELECT " + zoneTable().select() + " FROM zones ORDER BY id");
    while (st.step()) out.push_back(zoneTable().read(st));
    // step() ends the loop on an error as well as after the last row. Without this test a broken
    // read would pass for a short list, and checkZone would miss overlaps.
    if (!st.ok()) return Outcome<std::vector<Zone>>::fail(500, st.error());
    return out;
}

// The stored zone with its agents; 404 when there is none.
Outcome<Zone> loadZone(db::Connection& conn, int64_t id) {
    auto zone = db::required(db::queryOne(conn, "SELECT " + zoneTable().select() + " FROM zones WHERE id = ?", {id},
                                          [](db::Statement& st) { return zoneTable().read(st); }),
                             "zone not found");
    if (!zone) return zone;
    db::Statement st(conn, "SELECT agent_id FROM zone_agents WHERE zone_id = ? ORDER BY agent_id");
    st.bind(1, id);
    while (st.step()) zone.value.agentIds.push_back(st.i64(0));
    if (!st.ok()) return Outcome<Zone>::fail(500, st.error());
    return zone;
}

// Validation, default colour and the overlap check shared by create and update (`z.id` 0 on create).
Outcome<> checkZone(db::Connection& conn, Zone& z) {
    std::vector<Point> ring;
    if (z.name.empty()) return Outcome<>::fail(400, "نام ناحیه الزامی است");
    if (!parseRing(z.geojson, ring)) return Outcome<>::fail(400, "فرمت مرز ناحیه نامعتبر است");
    if (z.color.empty()) z.color = kDefaultColor;
    auto others = loadZones(conn);
    if (!others) return Outcome<>::failedAs(others);
    // An update must skip its own row: the new boundary of zone 7 would usually collide with the
    // old one of zone 7. Stored zones that do not parse never block a save, as zonesOverlap is
    // false for them. The error names the first clash in id order.
    for (const auto& other : others.value)
        if (other.id != z.id && zonesOverlap(z.geojson, other.geojson))
            return Outcome<>::fail(400, "این ناحیه با ناحیه «" + other.name + "» تداخل دارد");
    return {};
}

// Replaces the whole set instead of comparing old with new. The delete and the inserts are
// separate statements, so this must run inside the caller's transaction, or a failed insert would
// leave the zone without its former agents.
db::Status replaceAgents(db::Connection& conn, int64_t zoneId, const std::vector<int64_t>& agentIds) {
    db::Statement del(conn, "DELETE FROM zone_agents WHERE zone_id = ?");
    del.bind(1, zoneId);
    if (db::Status s = del.run(); !s) return s;
    for (int64_t agentId : agentIds) {
        // OR IGNORE passes over a row that would break a uniqueness rule, so a repeated agent id
        // does not fail the save on that account.
        db::Statement ins(conn, "INSERT OR IGNORE INTO zone_agents (zone_id, agent_id) VALUES (?, ?)");
        ins.bindAll(zoneId, agentId);
        if (db::Status s = ins.run(); !s) return s;
    }
    return db::Status::success();
}

// Runs `work` in one transaction; its failure rolls everything back.
template <class T, class Work>
Outcome<T> inTransaction(db::Connection& conn, Work work) {
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<T>::fail(500, tx.error());
    Outcome<T> out = work();
    // A failed commit turns the result into a 500, so the handler neither logs nor confirms a
    // change that was not stored.
    if (out)
        if (auto s = tx.commit(); !s) return Outcome<T>::fail(500, s.error);
    return out;
}

Outcome<int64_t> createZone(db::Connection& conn, Zone& z) {
    return inTransaction<int64_t>(conn, [&]() -> Outcome<int64_t> {
        if (auto ok = checkZone(conn, z); !ok) return Outcome<int64_t>::failedAs(ok);
        db::Statement ins(conn, "INSERT INTO zones (name, color, geojson) VALUES (?, ?, ?)");
        ins.bindAll(z.name, z.color, z.geojson);
        if (auto s = ins.run(); !s) return Outcome<int64_t>::fail(500, s.error);
        // Must be read before replaceAgents, whose own inserts would change the last id.
        int64_t id = conn.lastInsertId();
        if (auto s = replaceAgents(conn, id, z.agentIds); !s) return Outcome<int64_t>::fail(500, s.error);
        return id;
    });
}

// The zone as it was.
Outcome<Zone> updateZone(db::Connection& conn, Zone& z) {
    return inTransaction<Zone>(conn, [&]() -> Outcome<Zone> {
        if (auto ok = checkZone(conn, z); !ok) return Outcome<Zone>::failedAs(ok);
        // Read before the UPDATE and replaceAgents, since afterwards the former values and agents
        // are gone. An unknown id ends here with 404.
        auto old = loadZone(conn, z.id);
        if (!old) return old;
        db::Statement up(conn,
                         "UPDATE zones SET name = ?, color = ?, geojson = ?, updated_at = datetime('now','localtime') "
                         "WHERE id = ?");
        up.bindAll(z.name, z.color, z.geojson, z.id);
        if (auto s = up.run(); !s) return Outcome<Zone>::fail(500, s.error);
        if (auto s = replaceAgents(conn, z.id, z.agentIds); !s) return Outcome<Zone>::fail(500, s.error);
        return old;
    });
}

Outcome<Zone> deleteZone(db::Connection& conn, int64_t id) {
    return inTransaction<Zone>(conn, [&]() -> Outcome<Zone> {
        // Loaded first for the log; it also turns an unknown id into a 404, which a DELETE that
        // matches no row would not report.
        auto old = loadZone(conn, id);
        if (!old) return old;
        for (const char* sql : {"DELETE FROM zones WHERE id = ?", "DELETE FROM zone_agents WHERE zone_id = ?"}) {
            db::Statement del(conn, sql);
            del.bind(1, id);
            if (auto s = del.run(); !s) return Outcome<Zone>::fail(500, s.error);
        }
        return old;
    });
}

bool zoneId(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid id");
}

}  // namespace

void list(httpd::Request& req, httpd::Response& res) {
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto zones = loadZones(*conn);
    if (httpd::answerFailure(res, zones)) return;

    // One query fetches the agents of all zones rather than one per zone. push_back on a new, null
    // entry makes it an array. The join leaves out assignments whose agent row is gone.
    std::map<int64_t, Json> agentsByZone;
    db::Statement st(*conn,
                     "SELECT za.zone_id, a.id, COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'') "
                     "FROM zone_agents za JOIN agents a ON a.id = za.agent_id ORDER BY za.zone_id, a.id");
    while (st.step()) agentsByZone[st.i64(0)].push_back(Json{{"id", st.i64(1)}, {"name", st.text(2)}});
    if (!st.ok()) return httpd::sendError(res, 500, st.error());

    Json out = Json::array();
    for (const auto& z : zones.value) {
        Json j = zoneTable().json(z);
        // The ordered JSON keeps insertion order, so the dates are taken out and added again to
        // come after agents.
        j.erase("created_at");
        j.erase("updated_at");
        auto it = agentsByZone.find(z.id);
        j["agents"] = it == agentsByZone.end() ? Json::array() : it->second;
        j["created_at"] = z.createdAt;
        j["updated_at"] = z.updatedAt;
        out.push_back(std::move(j));
    }
    httpd::sendJson(res, out);
}

void create(httpd::Request& req, httpd::Response& res) {
    Zone z;
    if (!readZone(req, res, z)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return createZone(conn, z); });
    if (!out) return;
    // The zone gets its id here for the log. A default colour set by checkZone is in it already,
    // because createZone works on this same object.
    z.id = *out;
    activity::writeActivityLog(req, "create", "zone", std::to_string(z.id), Json(), logValues(z));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", z.id}});
}

void update(httpd::Request& req, httpd::Response& res) {
    Zone z;
    // The id comes from the path, and readZone does not touch it. The short circuit keeps the body
    // from being read, and perhaps answered, after a bad id.
    if (!zoneId(req, res, z.id) || !readZone(req, res, z)) return;
    auto old = httpd::perform(req, res, [&](db::Connection& conn) { return updateZone(conn, z); });
    if (!old) return;
    activity::writeActivityLog(req, "update", "zone", std::to_string(z.id), logValues(*old), logValues(z));
    httpd::sendStatusOk(res);
}

void remove(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!zoneId(req, res, id)) return;
    auto old = httpd::perform(req, res, [&](db::Connection& conn) { return deleteZone(conn, id); });
    if (!old) return;
    activity::writeActivityLog(req, "delete", "zone", std::to_string(id), logValues(*old), Json());
    httpd::sendStatusOk(res);
}

void lookup(httpd::Request& req, httpd::Response& res) {
    auto lat = parseDouble(trim(req.query("lat")));
    auto lng = parseDouble(trim(req.query("lng")));
    if (!lat || !lng || !std::isfinite(*lat) || !std::isfinite(*lng))
        return httpd::sendError(res, 400, "lat and lng are required");
    auto zones = httpd::perform(req, res, [&](db::Connection& conn) { return loadZones(conn); });
    if (!zones) return;
    // x is the longitude and y the latitude, as in the stored rings.
    Point p{*lng, *lat};
    for (const auto& z : *zones) {
        std::vector<Point> ring;
        // The first hit wins, so if two zones hold the point the lower id is returned. A zone
        // whose boundary does not parse is skipped.
        if (!parseRing(z.geojson, ring) || !pointInRing(ring, p)) continue;
        Json out;
        out["zone"] = Json{{"id", z.id}, {"name", z.name}, {"color", z.color}};
        return httpd::sendJson(res, out);
    }
    httpd::sendJson(res, nlohmann::json{{"zone", nullptr}});
}

}  // namespace dravo::zones
