/*
 * Answers two reads: one property found by its coordinates, and the list of distinct Divar post
 * ids already stored on properties.
 */
#include "properties/property_lookup.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "core/json.h"
#include "http/answer.h"
#include "http/params.h"
#include "properties/property_store.h"
#include "text/text.h"

namespace dravo::properties {

void getOne(httpd::Request& req, httpd::Response& res) {
    auto lat = parseDouble(trim(req.query("lat")));
    auto lng = parseDouble(trim(req.query("lng")));
    // NaN and infinity are refused too. The lookup compares for equality, so 35.7 does not find a
    // property stored at 35.70001.
    if (!lat || !lng || !std::isfinite(*lat) || !std::isfinite(*lng))
        return httpd::sendError(res, 400, "lat and lng are required");
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto p = db::required(loadProperty(*req.db, *conn, *lat, *lng, true), "Property not found");
    if (httpd::answerFailure(res, p)) return;
    httpd::sendJson(res, propertyRecord(p.value));
}

void divarImported(httpd::Request& req, httpd::Response& res) {
    nlohmann::json ids = nlohmann::json::array();
    // A file without this column gets an empty list, as a query naming the column would fail.
    if (req.db->hasColumn("melk", "divar_post_id")) {
        std::string err;
        auto conn = req.db->acquire(&err);
        if (!conn) return httpd::sendError(res, 500, err);
        db::Statement st(*conn,
                         "SELECT DISTINCT divar_post_id FROM melk WHERE divar_post_id IS NOT NULL AND "
                         "divar_post_id != '' ORDER BY divar_post_id");
        while (st.step()) ids.push_back(st.text(0));
        // step() returns false at the end and on an error alike; without this check a list cut
        // short would be sent as complete.
        if (!st.ok()) return httpd::sendError(res, 500, st.error());
    }
    httpd::sendJson(res, nlohmann::json{{"post_ids", ids}});
}

}  // namespace dravo::properties
