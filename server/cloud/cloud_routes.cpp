/*
 * Answers the office's cloud routes by reading the settings, calling the service through
 * CloudClient and reshaping its answer. Both searches share one path: check the query, get a
 * client, call, then fill in defaults for missing fields. A missing configuration answers 503 and
 * a failed service call 502, while the status route reports such trouble inside a normal answer.
 * Settings are read again for each request, so no client outlives the request that made it.
 */
#include "cloud/cloud_routes.h"

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.h"
#include "cloud/cloud_service.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::cloud {

using Json = nlohmann::json;

namespace {

constexpr const char* kNotConfigured = "cloud not configured";

// The configured client, or false after answering 503.
bool clientOr503(httpd::Request& req, httpd::Response& res, std::unique_ptr<CloudClient>& out,
                 std::chrono::milliseconds timeout = kCloudTimeout) {
    // A credential with a tokenError gives the same 503 as a missing configuration. On false the
    // answer has already been sent, so the caller must just return.
    CloudSettings s = readSettings(*req.ctx);
    if (!s.configured() || !s.tokenError.empty()) {
        httpd::sendError(res, 503, kNotConfigured);
        return false;
    }
    out = std::make_unique<CloudClient>(s.url, s.token, timeout);
    return true;
}

// The search keys the caller gave, checked; page 1 and 20 a page unless given (at most 100).
bool searchQuery(httpd::Request& req, httpd::Response& res, bool divar, Query& q, int64_t& page, int64_t& pageSize) {
    // Text that is not a number, zero and negative values keep the defaults: page=-3 gives 1, and
    // page_size=500 is cut to 100.
    page = 1;
    pageSize = 20;
    if (auto p = parseInt(trim(req.query("page"))); p && *p > 0) page = *p;
    if (auto p = parseInt(trim(req.query("page_size"))); p && *p > 0) pageSize = std::min<int64_t>(*p, 100);
    // Blank values are left out of the query, and district is sent only for Divar searches.
    std::vector<const char*> textKeys = {"type", "city", "deal_type"};
    if (divar) textKeys.push_back("district");
    for (const char* k : textKeys)
        if (auto v = trim(req.query(k)); !v.empty()) q.emplace_back(k, v);
    for (const char* k : {"min_price", "max_price", "min_metraj", "max_metraj"}) {
        auto v = trim(req.query(k));
        if (v.empty()) continue;
        // Parsing only checks the value; the caller's own trimmed text is sent on. For example,
        // max_price=abc answers 400 with "max_price: expected a number".
        if (!parseDouble(v)) {
            httpd::sendError(res, 400, std::string(k) + ": expected a number");
            return false;
        }
        q.emplace_back(k, v);
    }
    q.emplace_back("page", std::to_string(page));
    q.emplace_back("page_size", std::to_string(pageSize));
    return true;
}

// The query is checked before the settings are read, so a bad number answers 400 even when the
// cloud is not configured.
void relaySearch(httpd::Request& req, httpd::Response& res, bool divar) {
    Query q;
    int64_t page = 1, pageSize = 20;
    if (!searchQuery(req, res, divar, q, page, pageSize)) return;
    std::unique_ptr<CloudClient> client;
    if (!clientOr503(req, res, client)) return;
    CloudResult r = divar ? client->divarSearch(q) : client->search(q);
    // This must come before the ok check, since ok is false here too. The caller gets balance and
    // cost in a JSON answer instead of a 502; a missing balance becomes 0 and a missing cost null.
    if (r.insufficientCredits) {
        const Json& b = r.body;
        return httpd::sendJson(res, Json{{"error", "insufficient credits"},
                                         {"balance", b.contains("balance") ? b["balance"] : Json(0)},
                                         {"cost", b.contains("cost") ? b["cost"] : Json()}});
    }
    if (!r.ok) {
        log::warn("cloud search failed: " + r.error, {{"source", divar ? "divar" : "cloud"}});
        return httpd::sendError(res, 502, "cloud search failed: " + r.error);
    }
    // An ok result holds a JSON object, so the lookups are valid. Each missing field gets a
    // default, with page and page_size falling back to what was asked for.
    const Json& b = r.body;
    Json out = {{"results", b.contains("results") && b["results"].is_array() ? b["results"] : Json::array()},
                {"page", b.contains("page") ? b["page"] : Json(page)},
                {"page_size", b.contains("page_size") ? b["page_size"] : Json(pageSize)},
                {"total", b.contains("total") ? b["total"] : Json(0)},
                {"cost", b.contains("cost") ? b["cost"] : Json(0)},
                {"balance", b.contains("balance") ? b["balance"] : Json()}};
    if (divar && b.contains("facets") && b["facets"].is_object()) out["facets"] = b["facets"];
    httpd::sendJson(res, out);
}

}  // namespace

void status(httpd::Request& req, httpd::Response& res) {
    auto& db = *req.ctx->main;
    CloudSettings s = readSettings(*req.ctx);
    Json out = {{"configured", s.configured()},
                {"cloud_url", s.url},
                {"online", false},
                {"balance", nullptr},
                {"last_sync", settings::getSetting(db, "cloud_last_sync")},
                {"last_sync_error", settings::getSetting(db, "cloud_last_sync_error")},
                {"running", sharer(*req.ctx)->loop().running()}};
    if (s.configured() && s.tokenError.empty()) {
        // Eight seconds instead of the usual 30 limits how long a silent service can hold up this
        // answer. A failure is put in the error field and the route still answers normally.
        CloudResult r = CloudClient(s.url, s.token, std::chrono::seconds(8)).status();
        out["online"] = r.ok;
        if (r.ok && r.body.contains("balance")) out["balance"] = r.body["balance"];
        if (!r.ok) out["error"] = r.error;
    }
    httpd::sendJson(res, out);
}

void syncNow(httpd::Request& req, httpd::Response& res) {
    CloudSettings s = readSettings(*req.ctx);
    if (!s.configured()) return httpd::sendError(res, 503, kNotConfigured);
    SyncResult result;
    // The job writes to a local variable by reference, so it has to finish before runNow returns
    // true. On false the job did not run, and the answer says that a sync is already running.
    bool ran = sharer(*req.ctx)->loop().runNow([&] { result = syncShared(*req.ctx); });
    if (!ran) return httpd::sendJson(res, Json{{"status", "ok"}, {"running", true}});
    if (!result.ok) return httpd::sendError(res, 502, result.error);
    Json out = {{"status", "ok"}};
    // The totals go beside status at the top level of the answer, not in an object of their own.
    for (const auto& [k, v] : result.totals.items()) out[k] = v;
    httpd::sendJson(res, out);
}

void search(httpd::Request& req, httpd::Response& res) { relaySearch(req, res, false); }

// Differs from the network search in the service path, the district key and the facets passed back
// when the answer has them.
void divarSearch(httpd::Request& req, httpd::Response& res) { relaySearch(req, res, true); }

void divarFacets(httpd::Request& req, httpd::Response& res) {
    std::unique_ptr<CloudClient> client;
    if (!clientOr503(req, res, client)) return;
    // There is no separate answer for missing credits here: they leave ok false and so end in the
    // 502 below.
    CloudResult r = client->divarFacets();
    if (!r.ok) {
        log::warn("cloud search failed: " + r.error, {{"source", "divar facets"}});
        return httpd::sendError(res, 502, "cloud search failed: " + r.error);
    }
    // A list that is missing or is not an array becomes an empty one, so the caller can loop over
    // both without checking.
    Json out = {{"categories", r.body.contains("categories") && r.body["categories"].is_array() ? r.body["categories"]
                                                                                                 : Json::array()},
                {"cities", r.body.contains("cities") && r.body["cities"].is_array() ? r.body["cities"] : Json::array()}};
    httpd::sendJson(res, out);
}

}  // namespace dravo::cloud
