#include "properties/property_write.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/json.h"
#include "properties/json_fields.h"
#include "properties/ownership.h"
#include "properties/property_store.h"
#include "sync/sync_hook.h"

namespace dravo::properties {
namespace {

constexpr const char* kBadRequest = "bad request";
constexpr const char* kNotFound = "Property not found";

bool decodeBody(const httpd::Request& req, Property& p) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    return !body.is_discarded() && body.is_object() && decodeProperty(body, p);
}

}  // namespace

void create(httpd::Request& req, httpd::Response& res) {
    Property p;
    if (!decodeBody(req, p)) return httpd::sendError(res, 400, kBadRequest);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    db::Status s = insertProperty(*req.db, *conn, p);
    if (!s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "create", "property", fields::propertyEntityId(p.lat, p.lng),
                               nlohmann::ordered_json(), propertyRecord(p));
    sync::scheduleSync("property_create", p.lat, p.lng);
    httpd::sendStatusOk(res);
}

void edit(httpd::Request& req, httpd::Response& res) {
    Property p;
    if (!decodeBody(req, p)) return httpd::sendError(res, 400, kBadRequest);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    Property old;
    switch (loadProperty(*req.db, *conn, p.lat, p.lng, old, err)) {
        case Found::Error: return httpd::sendError(res, 500, err);
        case Found::No: return httpd::sendError(res, 404, kNotFound);
        case Found::Yes: break;
    }
    if (!mayActOn(req.caller, old.agentId)) return sendForbidden(res, "You can only edit your own properties");
    if (!p.shareCloud) p.shareCloud = old.shareCloud.value_or(1);
    p.divarPostId = old.divarPostId;

    db::Statement st(*conn,
                     "UPDATE melk SET Type=?, metraj=?, dimension=?, address=?, price=?, phone=?, desc=?, water=?, "
                     "gas=?, electricity=?, agent_id=?, status=?, customer_id=?, sold_to_customer_id=?, "
                     "prepaid_price=?, monthly_rent=?, deal_type=?, publish_web=?, share_cloud=? "
                     "WHERE lat=? AND lng=?");
    st.bindAll(p.type, p.metraj, p.dimension, p.address, p.price, p.phone, p.desc, p.water, p.gas, p.electricity,
               p.agentId, p.status, p.customerId, p.soldToCustomerId, p.prepaidPrice, p.monthlyRent, p.dealType,
               p.publishWeb, *p.shareCloud, p.lat, p.lng);
    db::Status s = st.run();
    if (!s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "update", "property", fields::propertyEntityId(p.lat, p.lng),
                               propertyRecord(old), propertyRecord(p));
    sync::scheduleSync("property_edit", p.lat, p.lng);
    httpd::sendStatusOk(res);
}

void remove(httpd::Request& req, httpd::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    double lat = 0, lng = 0;
    if (body.is_discarded() || !body.is_object() || !fields::readDouble(body, "Lat", lat) ||
        !fields::readDouble(body, "Lng", lng))
        return httpd::sendError(res, 400, kBadRequest);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    Property old;
    switch (loadProperty(*req.db, *conn, lat, lng, old, err)) {
        case Found::Error: return httpd::sendError(res, 500, err);
        case Found::No: return httpd::sendError(res, 404, kNotFound);
        case Found::Yes: break;
    }
    if (!mayActOn(req.caller, old.agentId)) return sendForbidden(res, "You can only delete your own properties");
    // Images, contracts and transactions at these coordinates stay: they are records of their own.
    db::Statement st(*conn, "DELETE FROM melk WHERE lat=? AND lng=?");
    st.bindAll(lat, lng);
    db::Status s = st.run();
    if (!s) return httpd::sendError(res, 500, s.error);
    activity::writeActivityLog(req, "delete", "property", fields::propertyEntityId(lat, lng), propertyRecord(old),
                               nlohmann::ordered_json());
    sync::scheduleSync("property_delete", lat, lng);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::properties
