/*
 * Lists, creates, edits and deletes the property types in the types table. Each write route reads
 * the request, runs its database step through httpd::perform, then writes the activity log and
 * answers ok. A failed step returns before the log, so only changes that succeeded are recorded.
 */
#include "properties/property_types.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "core/outcome.h"
#include "db/query_one.h"
#include "db/record.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/params.h"

namespace dravo::properties {
namespace {

using server::Change;
using server::Outcome;

constexpr const char* kNotFound = "type not found";

struct PropertyType {
    int64_t id = 0;
    std::string name, icon;
};

// The select list, the row reader and the JSON record all come from this one table, so they agree
// on the columns and their order.
const db::Record<PropertyType>& typeTable() {
    static const db::Record<PropertyType> table = {
        {"Id", "id", &PropertyType::id}, {"Name", "name", &PropertyType::name}, {"Icon", "icon", &PropertyType::icon},
    };
    return table;
}

nlohmann::ordered_json typeRecord(const PropertyType& t) { return typeTable().json(t); }

// On failure the 400 answer is already sent, so the caller must return without writing another.
bool readType(const httpd::Request& req, httpd::Response& res, PropertyType& t) {
    httpd::BodyReader b(req, httpd::kLegacyBody);
    if (b.parsed() && b.integer("Id", t.id) && b.text("Name", t.name) && b.text("Icon", t.icon)) return true;
    httpd::sendError(res, 400, "bad request");
    return false;
}

db::One<PropertyType> loadType(db::Connection& conn, int64_t id) {
    return db::queryOne(conn, "SELECT " + typeTable().select() + " FROM types WHERE id = ?", {id},
                        [](db::Statement& st) { return typeTable().read(st); });
}

Outcome<PropertyType> addType(db::Connection& conn, const PropertyType& t) {
    db::Statement st(conn, "INSERT INTO types (name, icon) VALUES (?, ?)");
    st.bindAll(t.name, t.icon);
    if (auto s = st.run(); !s) return Outcome<PropertyType>::fail(500, s.error);
    // The row is read back so that the log gets the new id and the values as stored; an Id in the
    // request plays no part in the insert.
    auto stored = loadType(conn, conn.lastInsertId());
    // A missing row carries no error text of its own, so kNotFound fills in; either way the answer
    // is a 500.
    if (!stored) return Outcome<PropertyType>::fail(500, stored.error.empty() ? kNotFound : stored.error);
    return stored.value;
}

// Returns the row as it was before the update, for the log. Loading it first also catches an
// unknown id, for which the UPDATE would change no row and still succeed.
Outcome<PropertyType> editType(db::Connection& conn, const PropertyType& t) {
    auto old = db::required(loadType(conn, t.id), kNotFound);
    if (!old) return old;
    db::Statement st(conn, "UPDATE types SET name = ?, icon = ? WHERE id = ?");
    st.bindAll(t.name, t.icon, t.id);
    if (auto s = st.run(); !s) return Outcome<PropertyType>::fail(500, s.error);
    return old;
}

}  // namespace

void getTypes(httpd::Request& req, httpd::Response& res) {
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    db::Statement st(*conn, "SELECT " + typeTable().select() + " FROM types ORDER BY id");
    // Starts as an array, so an empty table is sent as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    while (st.step()) list.push_back(typeTable().rowJson(st));
    // The loop also ends on a read error, which must not pass for the end of the list.
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    httpd::sendJson(res, list);
}

void addType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!readType(req, res, t)) return;
    auto stored = httpd::perform(req, res, [&](db::Connection& conn) { return addType(conn, t); });
    if (!stored) return;
    // A new type has no earlier state, so the record before the change is empty.
    activity::writeActivityLog(req, "create", "type", std::to_string(stored->id), nlohmann::ordered_json(),
                               typeRecord(*stored));
    httpd::sendStatusOk(res);
}

void editType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!readType(req, res, t)) return;
    auto old = httpd::perform(req, res, [&](db::Connection& conn) { return editType(conn, t); });
    if (!old) return;
    // The request's own values serve as the new state, since the update wrote exactly this name
    // and icon.
    activity::writeActivityLog(req, "update", "type", std::to_string(t.id), typeRecord(*old), typeRecord(t));
    httpd::sendStatusOk(res);
}

void deleteType(httpd::Request& req, httpd::Response& res) {
    PropertyType t;
    if (!readType(req, res, t)) return;
    // loadType is an argument of deleteExisting, so the row is read before the delete starts and
    // can still be logged afterwards. Only the Id of the request matters here.
    auto old = httpd::perform(req, res,
                              [&](db::Connection& conn) { return db::deleteExisting(conn, "types", t.id,
                                  loadType(conn, t.id), kNotFound); });
    if (!old) return;
    activity::writeActivityLog(req, "delete", "type", std::to_string(t.id), typeRecord(*old),
                               nlohmann::ordered_json());
    httpd::sendStatusOk(res);
}

}  // namespace dravo::properties
