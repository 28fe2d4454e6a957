/*
 * Three POST handlers that write property rows, with latitude and longitude together as the key of
 * a row. Each handler decodes the body, runs its database step, then writes the activity row,
 * schedules the sync and answers ok, so a refused or failed write leaves no activity row and asks
 * for no sync. Edit and delete share one look-up that also settles ownership. The step that fails
 * writes the error reply itself, which is why the handlers just return.
 */
#include "properties/property_write.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "core/outcome.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/params.h"
#include "properties/ownership.h"
#include "properties/property_store.h"
#include "sync/sync_hook.h"

namespace dravo::properties {
namespace {

using server::Outcome;

constexpr const char* kBadRequest = "bad request";
constexpr const char* kNotFound = "Property not found";

// False means the 400 reply is already written, so the caller must return without touching `res`.
bool readProperty(const httpd::Request& req, httpd::Response& res, Property& p) {
    httpd::BodyReader body(req);
    if (body.parsed() && decodeProperty(body.json(), p)) return true;
    httpd::sendError(res, 400, kBadRequest);
    return false;
}

// The stored property at the coordinates, when the caller may change it.
Outcome<Property> ownProperty(db::Database& database, db::Connection& conn, double lat, double lng,
                              const httpd::Caller& caller, const char* refusal) {
    auto old = db::required(loadProperty(database, conn, lat, lng), kNotFound);
    // Testing `old` first keeps a missing row a 404 instead of a 403. Ownership is judged by the
    // stored agent id; the one in the request body has no say.
    if (old && !mayActOn(caller, old.value.agentId)) return Outcome<Property>::fail(httpd::kForbidden, refusal);
    return old;
}

// Rewrites the row at p's coordinates; ShareCloud left out keeps the stored value, the Divar post id
// always stays. `p` becomes what was stored; the row as it was.
Outcome<Property> updateProperty(db::Database& database, db::Connection& conn, Property& p,
                                 const httpd::Caller& caller) {
    auto old = ownProperty(database, conn, p.lat, p.lng, caller, "You can only edit your own properties");
    if (!old) return old;
    // An explicit 0 counts as sent and is kept; 1 is used only when neither the body nor the row
    // has a value. The `*p.shareCloud` bound below relies on this line.
    if (!p.shareCloud) p.shareCloud = old.value.shareCloud.value_or(1);
    // The UPDATE does not set this column; the copy makes the activity record of `p` match the
    // row.
    p.divarPostId = old.value.divarPostId;
    db::Statement st(conn,
                     "UPDATE melk SET Type=?, metraj=?, dimension=?, address=?, price=?, phone=?, desc=?, water=?, "
                     "gas=?, electricity=?, agent_id=?, status=?, customer_id=?, sold_to_customer_id=?, "
                     "prepaid_price=?, monthly_rent=?, deal_type=?, publish_web=?, share_cloud=? "
                     "WHERE lat=? AND lng=?");
    // The order must follow the placeholders: nineteen SET values, then the two WHERE coordinates.
    // An edit can therefore hand the property to another agent but cannot move it.
    st.bindAll(db::numericTextValue(p.type.text), p.metraj, p.dimension, p.address, p.price, p.phone, p.desc,
               p.water, p.gas, p.electricity, p.agentId, p.status, p.customerId, p.soldToCustomerId, p.prepaidPrice,
               p.monthlyRent, p.dealType, p.publishWeb, *p.shareCloud, p.lat, p.lng);
    if (auto s = st.run(); !s) return Outcome<Property>::fail(500, s.error);
    return old;
}

// Images, contracts and transactions at these coordinates stay: they are records of their own.
Outcome<Property> deleteProperty(db::Database& database, db::Connection& conn, double lat, double lng,
                                 const httpd::Caller& caller) {
    auto old = ownProperty(database, conn, lat, lng, caller, "You can only delete your own properties");
    if (!old) return old;
    db::Statement st(conn, "DELETE FROM melk WHERE lat=? AND lng=?");
    st.bindAll(lat, lng);
    if (auto s = st.run(); !s) return Outcome<Property>::fail(500, s.error);
    return old;
}

}  // namespace

void create(httpd::Request& req, httpd::Response& res) {
    Property p;
    if (!readProperty(req, res, p)) return;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    if (db::Status s = insertProperty(*req.db, *conn, p); !s) return httpd::sendError(res, 500, s.error);
    // A null JSON value stands for the missing old side; it is stored as "{}".
    activity::writeActivityLog(req, "create", "property", propertyEntityId(p.lat, p.lng), nlohmann::ordered_json(),
                               propertyRecord(p));
    sync::scheduleSync("property_create", p.lat, p.lng);
    httpd::sendStatusOk(res);
}

void edit(httpd::Request& req, httpd::Response& res) {
    Property p;
    if (!readProperty(req, res, p)) return;
    // `p` is captured by reference and completed inside updateProperty, so the new record must be
    // built after this call.
    auto old = httpd::perform(req, res, [&](db::Connection& c) { return updateProperty(*req.db, c, p, req.caller); });
    if (!old) return;
    activity::writeActivityLog(req, "update", "property", propertyEntityId(p.lat, p.lng), propertyRecord(*old),
                               propertyRecord(p));
    sync::scheduleSync("property_edit", p.lat, p.lng);
    httpd::sendStatusOk(res);
}

void remove(httpd::Request& req, httpd::Response& res) {
    httpd::BodyReader body(req, httpd::kLegacyBody);
    double lat = 0, lng = 0;
    if (!body.parsed() || !body.number("Lat", lat) || !body.number("Lng", lng))
        return httpd::sendError(res, 400, kBadRequest);
    auto old = httpd::perform(req, res,
                              [&](db::Connection& c) { return deleteProperty(*req.db, c, lat, lng, req.caller); });
    if (!old) return;
    // The row is gone by now; its record comes from the copy loaded before the DELETE.
    activity::writeActivityLog(req, "delete", "property", propertyEntityId(lat, lng), propertyRecord(*old),
                               nlohmann::ordered_json());
    sync::scheduleSync("property_delete", lat, lng);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::properties
