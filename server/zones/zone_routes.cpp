#include "zones/zone_routes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "properties/json_fields.h"
#include "text/text.h"
#include "zones/zone_geometry.h"

namespace dravo::zones {
namespace {

constexpr const char* kDefaultColor = "#3b82f6";

struct ZoneInput {
    std::string name, color, geojson;
    std::vector<int64_t> agentIds;
};

struct StoredZone {
    int64_t id = 0;
    std::string name, color, geojson, createdAt, updatedAt;
};

// Decodes the write body; false after answering 400 with the decoder's message.
bool decodeZone(const httpd::Request& req, httpd::Response& res, ZoneInput& z) {
    nlohmann::json body;
    std::string err;
    if (!fields::parse(req.body, body, err)) {
        httpd::sendError(res, 400, err);
        return false;
    }
    if (!body.is_object()) {
        httpd::sendError(res, 400, "invalid request");
        return false;
    }
    const char* bad = nullptr;
    if (!fields::readText(body, "name", z.name)) bad = "name";
    else if (!fields::readText(body, "color", z.color)) bad = "color";
    else if (!fields::readText(body, "geojson", z.geojson)) bad = "geojson";
    else if (const auto* ids = fields::find(body, "agent_ids"); ids && !ids->is_null()) {
        if (!ids->is_array()) {
            bad = "agent_ids";
        } else {
            for (const auto& v : *ids) {
                int64_t id = 0;
                if (!fields::asInt(v, id)) {
                    bad = "agent_ids";
                    break;
                }
                z.agentIds.push_back(id);
            }
        }
    }
    if (bad) {
        httpd::sendError(res, 400, std::string("invalid value for ") + bad);
        return false;
    }
    return true;
}

bool loadZones(db::Connection& conn, std::vector<StoredZone>& out, std::string& err) {
    db::Statement st(conn, "SELECT id, name, color, geojson, created_at, updated_at FROM zones ORDER BY id");
    while (st.step()) out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)});
    if (!st.ok()) {
        err = st.error();
        return false;
    }
    return true;
}

bool loadAgentIds(db::Connection& conn, int64_t zoneId, std::vector<int64_t>& out, std::string& err) {
    db::Statement st(conn, "SELECT agent_id FROM zone_agents WHERE zone_id = ? ORDER BY agent_id");
    st.bind(1, zoneId);
    while (st.step()) out.push_back(st.i64(0));
    if (!st.ok()) {
        err = st.error();
        return false;
    }
    return true;
}

nlohmann::ordered_json logValues(int64_t id, const std::string& name, const std::string& color,
                                 const std::string& geojson, const std::vector<int64_t>& agentIds) {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    j["color"] = color;
    j["geojson"] = geojson;
    j["agent_ids"] = agentIds;
    return j;
}

std::optional<int64_t> zoneId(const httpd::Request& req, httpd::Response& res) {
    auto id = parseInt(req.param("id"));
    if (!id) httpd::sendError(res, 400, "invalid id");
    return id;
}

// Validation, default colour and the overlap check shared by create and update (`selfId` 0 on create).
bool checkZone(db::Connection& conn, httpd::Response& res, ZoneInput& z, int64_t selfId) {
    std::vector<Point> ring;
    if (z.name.empty()) {
        httpd::sendError(res, 400, "نام ناحیه الزامی است");
        return false;
    }
    if (!parseRing(z.geojson, ring)) {
        httpd::sendError(res, 400, "فرمت مرز ناحیه نامعتبر است");
        return false;
    }
    if (z.color.empty()) z.color = kDefaultColor;
    std::vector<StoredZone> others;
    std::string err;
    if (!loadZones(conn, others, err)) {
        httpd::sendError(res, 500, err);
        return false;
    }
    for (const auto& other : others) {
        if (other.id == selfId) continue;
        if (zonesOverlap(z.geojson, other.geojson)) {
            httpd::sendError(res, 400, "این ناحیه با ناحیه «" + other.name + "» تداخل دارد");
            return false;
        }
    }
    return true;
}

db::Status replaceAgents(db::Connection& conn, int64_t zoneId, const std::vector<int64_t>& agentIds) {
    db::Statement del(conn, "DELETE FROM zone_agents WHERE zone_id = ?");
    del.bind(1, zoneId);
    if (db::Status s = del.run(); !s) return s;
    for (int64_t agentId : agentIds) {
        db::Statement ins(conn, "INSERT OR IGNORE INTO zone_agents (zone_id, agent_id) VALUES (?, ?)");
        ins.bindAll(zoneId, agentId);
        if (db::Status s = ins.run(); !s) return s;
    }
    return db::Status::success();
}

}  // namespace

void list(httpd::Request& req, httpd::Response& res) {
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    std::vector<StoredZone> zones;
    if (!loadZones(*conn, zones, err)) return httpd::sendError(res, 500, err);

    std::map<int64_t, nlohmann::ordered_json> agentsByZone;
    db::Statement st(*conn,
                     "SELECT za.zone_id, a.id, COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'') "
                     "FROM zone_agents za JOIN agents a ON a.id = za.agent_id ORDER BY za.zone_id, a.id");
    while (st.step()) {
        nlohmann::ordered_json a;
        a["id"] = st.i64(1);
        a["name"] = st.text(2);
        agentsByZone[st.i64(0)].push_back(std::move(a));
    }
    if (!st.ok()) return httpd::sendError(res, 500, st.error());

    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& z : zones) {
        nlohmann::ordered_json j;
        j["id"] = z.id;
        j["name"] = z.name;
        j["color"] = z.color;
        j["geojson"] = z.geojson;
        auto it = agentsByZone.find(z.id);
        j["agents"] = it == agentsByZone.end() ? nlohmann::ordered_json::array() : it->second;
        j["created_at"] = z.createdAt;
        j["updated_at"] = z.updatedAt;
        out.push_back(std::move(j));
    }
    httpd::sendJson(res, out);
}

void create(httpd::Request& req, httpd::Response& res) {
    ZoneInput z;
    if (!decodeZone(req, res, z)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Transaction tx(*conn);
    if (!tx.ok()) return httpd::sendError(res, 500, tx.error());
    if (!checkZone(*conn, res, z, 0)) return;
    db::Statement ins(*conn, "INSERT INTO zones (name, color, geojson) VALUES (?, ?, ?)");
    ins.bindAll(z.name, z.color, z.geojson);
    if (db::Status s = ins.run(); !s) return httpd::sendError(res, 500, s.error);
    int64_t id = conn->lastInsertId();
    if (db::Status s = replaceAgents(*conn, id, z.agentIds); !s) return httpd::sendError(res, 500, s.error);
    if (db::Status s = tx.commit(); !s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "create", "zone", std::to_string(id), nlohmann::ordered_json(),
                               logValues(id, z.name, z.color, z.geojson, z.agentIds));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", id}});
}

void update(httpd::Request& req, httpd::Response& res) {
    auto id = zoneId(req, res);
    if (!id) return;
    ZoneInput z;
    if (!decodeZone(req, res, z)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Transaction tx(*conn);
    if (!tx.ok()) return httpd::sendError(res, 500, tx.error());
    if (!checkZone(*conn, res, z, *id)) return;

    StoredZone old;
    std::vector<int64_t> oldAgents;
    {
        db::Statement st(*conn, "SELECT id, name, color, geojson FROM zones WHERE id = ?");
        st.bind(1, *id);
        if (!st.step()) {
            if (!st.ok()) return httpd::sendError(res, 500, st.error());
            return httpd::sendError(res, 404, "zone not found");
        }
        old = {st.i64(0), st.text(1), st.text(2), st.text(3), {}, {}};
    }
    if (!loadAgentIds(*conn, *id, oldAgents, err)) return httpd::sendError(res, 500, err);

    db::Statement up(*conn,
                     "UPDATE zones SET name = ?, color = ?, geojson = ?, updated_at = datetime('now','localtime') "
                     "WHERE id = ?");
    up.bindAll(z.name, z.color, z.geojson, *id);
    if (db::Status s = up.run(); !s) return httpd::sendError(res, 500, s.error);
    if (db::Status s = replaceAgents(*conn, *id, z.agentIds); !s) return httpd::sendError(res, 500, s.error);
    if (db::Status s = tx.commit(); !s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "update", "zone", std::to_string(*id),
                               logValues(old.id, old.name, old.color, old.geojson, oldAgents),
                               logValues(*id, z.name, z.color, z.geojson, z.agentIds));
    httpd::sendStatusOk(res);
}

void remove(httpd::Request& req, httpd::Response& res) {
    auto id = zoneId(req, res);
    if (!id) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Transaction tx(*conn);
    if (!tx.ok()) return httpd::sendError(res, 500, tx.error());
    StoredZone old;
    {
        db::Statement st(*conn, "SELECT id, name, color, geojson FROM zones WHERE id = ?");
        st.bind(1, *id);
        if (!st.step()) {
            if (!st.ok()) return httpd::sendError(res, 500, st.error());
            return httpd::sendError(res, 404, "zone not found");
        }
        old = {st.i64(0), st.text(1), st.text(2), st.text(3), {}, {}};
    }
    std::vector<int64_t> oldAgents;
    if (!loadAgentIds(*conn, *id, oldAgents, err)) return httpd::sendError(res, 500, err);
    db::Statement del(*conn, "DELETE FROM zones WHERE id = ?");
    del.bind(1, *id);
    if (db::Status s = del.run(); !s) return httpd::sendError(res, 500, s.error);
    db::Statement delAgents(*conn, "DELETE FROM zone_agents WHERE zone_id = ?");
    delAgents.bind(1, *id);
    if (db::Status s = delAgents.run(); !s) return httpd::sendError(res, 500, s.error);
    if (db::Status s = tx.commit(); !s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "delete", "zone", std::to_string(*id),
                               logValues(old.id, old.name, old.color, old.geojson, oldAgents),
                               nlohmann::ordered_json());
    httpd::sendStatusOk(res);
}

void lookup(httpd::Request& req, httpd::Response& res) {
    auto lat = parseDouble(trim(req.query("lat")));
    auto lng = parseDouble(trim(req.query("lng")));
    if (!lat || !lng || !std::isfinite(*lat) || !std::isfinite(*lng))
        return httpd::sendError(res, 400, "lat and lng are required");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    std::vector<StoredZone> zones;
    if (!loadZones(*conn, zones, err)) return httpd::sendError(res, 500, err);
    Point p{*lng, *lat};
    for (const auto& z : zones) {
        std::vector<Point> ring;
        if (!parseRing(z.geojson, ring)) continue;
        if (!pointInRing(ring, p)) continue;
        nlohmann::ordered_json zone;
        zone["id"] = z.id;
        zone["name"] = z.name;
        zone["color"] = z.color;
        nlohmann::ordered_json out;
        out["zone"] = std::move(zone);
        return httpd::sendJson(res, out);
    }
    httpd::sendJson(res, nlohmann::json{{"zone", nullptr}});
}

}  // namespace dravo::zones
