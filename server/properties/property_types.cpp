#include "properties/property_types.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "properties/json_fields.h"

namespace dravo::properties {
namespace {

struct PropertyType {
    int64_t id = 0;
    std::string name, icon;
};

nlohmann::ordered_json typeRecord(const PropertyType& t) {
    nlohmann::ordered_json j;
    j["Id"] = t.id;
    j["Name"] = t.name;
    j["Icon"] = t.icon;
    return j;
}

bool decodeType(const httpd::Request& req, PropertyType& t) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    return !body.is_discarded() && body.is_object() && fields::readInt(body, "Id", t.id) &&
           fields::readText(body, "Name", t.name) && fields::readText(body, "Icon", t.icon);
}

enum class Found { Yes, No, Error };

Found loadType(db::Connection& conn, int64_t id, PropertyType& t, std::string& err) {
    db::Statement st(conn, "SELECT id, name, icon FROM types WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        t = {st.i64(0), st.text(1), st.text(2)};
        return Found::Yes;
    }
    if (!st.ok()) {
        err = st.error();
        return Found::Error;
    }
    return Found::No;
}

}  // namespace

void getTypes(httpd::Request& req, httpd::Response& res) {
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Statement st(*conn, "SELECT id, name, icon FROM types ORDER BY id");
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    while (st.step()) list.push_back(typeRecord({st.i64(0), st.text(1), st.text(2)}));
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    httpd::sendJson(res, list);
}

void addType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!decodeType(req, t)) return httpd::sendError(res, 400, "bad request");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Statement st(*conn, "INSERT INTO types (name, icon) VALUES (?, ?)");
    st.bindAll(t.name, t.icon);
    if (db::Status s = st.run(); !s) return httpd::sendError(res, 500, s.error);
    PropertyType stored;
    if (loadType(*conn, conn->lastInsertId(), stored, err) != Found::Yes)
        return httpd::sendError(res, 500, err.empty() ? "type not found" : err);
    activity::writeActivityLog(req, "create", "type", std::to_string(stored.id), nlohmann::ordered_json(),
                               typeRecord(stored));
    httpd::sendStatusOk(res);
}

void editType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!decodeType(req, t)) return httpd::sendError(res, 400, "bad request");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    PropertyType old;
    switch (loadType(*conn, t.id, old, err)) {
        case Found::Error: return httpd::sendError(res, 500, err);
        case Found::No: return httpd::sendError(res, 404, "type not found");
        case Found::Yes: break;
    }
    db::Statement st(*conn, "UPDATE types SET name = ?, icon = ? WHERE id = ?");
    st.bindAll(t.name, t.icon, t.id);
    if (db::Status s = st.run(); !s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "update", "type", std::to_string(t.id), typeRecord(old), typeRecord(t));
    httpd::sendStatusOk(res);
}

void deleteType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!decodeType(req, t)) return httpd::sendError(res, 400, "bad request");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    PropertyType old;
    switch (loadType(*conn, t.id, old, err)) {
        case Found::Error: return httpd::sendError(res, 500, err);
        case Found::No: return httpd::sendError(res, 404, "type not found");
        case Found::Yes: break;
    }
    db::Statement st(*conn, "DELETE FROM types WHERE id = ?");
    st.bind(1, t.id);
    if (db::Status s = st.run(); !s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "delete", "type", std::to_string(t.id), typeRecord(old),
                               nlohmann::ordered_json());
    httpd::sendStatusOk(res);
}

}  // namespace dravo::properties
