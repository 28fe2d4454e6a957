/*
 * Serves the website publishing requests: state, settings, a connection test and a sync on demand.
 * The state and settings routes answer with the same JSON, built from the stored settings and the
 * publisher's loop. New settings are validated in full before the first one is written, so a bad
 * field leaves the stored ones as they were. The key goes to the secret store, apart from the
 * other settings, and callers learn only whether one is set. The test calls the site directly,
 * while a sync goes through the loop, which refuses a second run during the first.
 */
#include "webpush/webpush_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "secrets/secret_store.h"
#include "settings/app_settings.h"
#include "text/text.h"
#include "webpush/publisher.h"
#include "webpush/site_client.h"

namespace dravo::webpush {

using Json = nlohmann::json;

namespace {

Json statusJson(server::ServerContext& ctx) {
    WebSettings s = readSettings(ctx);
    auto p = publisher(ctx);
    return {{"enabled", s.enabled},          {"configured", s.configured()}, {"url", s.url},
            {"include_sold", s.includeSold}, {"last_sync_at", s.lastSyncAt}, {"last_error", s.lastError},
            {"running", p->loop().running()}, {"has_key", s.hasKey}};
}

// Accepts a JSON boolean, an integer, where anything but 0 is true, and the strings "1" and "0".
// Others, such as "true" or 1.5, return false and leave out untouched.
bool flagOf(const Json& v, bool& out) {
    if (v.is_boolean()) out = v.get<bool>();
    else if (v.is_number_integer()) out = v.get<int64_t>() != 0;
    else if (v.is_string() && (v == "1" || v == "0")) out = v == "1";
    else return false;
    return true;
}

}  // namespace

void status(httpd::Request& req, httpd::Response& res) { httpd::sendJson(res, statusJson(*req.ctx)); }

void putSettings(httpd::Request& req, httpd::Response& res) {
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    auto& db = *req.ctx->main;
    std::vector<std::pair<std::string, std::string>> writes;
    for (const char* member : {"enabled", "include_sold"}) {
        // An absent or null member keeps its stored value, so a body with include_sold alone is a
        // valid partial update.
        if (!body.contains(member) || body[member].is_null()) continue;
        bool on = false;
        if (!flagOf(body[member], on)) return httpd::sendError(res, 400, std::string(member) + ": expected a boolean");
        writes.emplace_back(std::string("webpush_") + member, on ? "1" : "0");
    }
    if (body.contains("url") && !body["url"].is_null()) {
        if (!body["url"].is_string()) return httpd::sendError(res, 400, "url: expected text");
        std::string url = trim(body["url"].get<std::string>());
        // base and err serve the check alone: what gets stored is the trimmed text, not the
        // normalised base. An empty text skips the check and clears the address.
        std::string base, err;
        if (!url.empty() && (!startsWith(toLowerAscii(url), "https://") || !siteBase(url, base, err)))
            return httpd::sendError(res, 400, "invalid site url " + quotedText(url) + " (expected https://...)");
        writes.emplace_back("webpush_url", url);
    }
    std::optional<std::string> key;
    if (body.contains("key") && !body["key"].is_null()) {
        if (!body["key"].is_string()) return httpd::sendError(res, 400, "key: expected text");
        std::string k = trim(body["key"].get<std::string>());
        // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and so count as control characters.
        for (unsigned char c : k)
            if (c < 0x20 || c == 0x7f) return httpd::sendError(res, 400, "key: control characters are not allowed");
        if (!k.empty()) key = k;  // an empty field keeps the stored key
    }
    // The old value is read before it is overwritten, because the activity log records both. A
    // failed write ends the request at that setting, and the ones before it stay written.
    for (const auto& [k, v] : writes) {
        std::string old = settings::getSetting(db, k);
        if (auto s = settings::setSetting(db, k, v); !s) return httpd::sendError(res, 500, s.error);
        activity::writeActivityLog(req, "update", "app_settings", k, Json{{"value", old}}, Json{{"value", v}});
    }
    // Kept out of the writes list, whose values are logged in clear; the log entry for the key
    // says just "(set)".
    if (key) {
        // Has to be asked before the write, after which the answer would be true in any case.
        bool had = secrets::isSet(db, "webpush_key");
        if (auto s = secrets::write(db, req.ctx->basePath, "webpush_key", *key); !s) {
            log::error("webpush: cannot store the site key", {{"error", s.error}});
            return httpd::sendError(res, 500, "cannot store the site key");
        }
        activity::writeActivityLog(req, "update", "app_settings", "webpush_key", Json{{"value", had ? "(set)" : ""}},
                                   Json{{"value", "(set)"}});
    }
    httpd::sendJson(res, statusJson(*req.ctx));
}

void test(httpd::Request& req, httpd::Response& res) {
    WebSettings s = readSettings(*req.ctx);
    if (!s.configured()) return httpd::sendError(res, 400, "آدرس سایت و کلید API را ذخیره کنید");
    // A key that is stored but cannot be opened is told apart from a missing one: 502 here, 400
    // above.
    if (!s.keyError.empty()) return httpd::sendError(res, 502, "webpush: the stored site key cannot be opened");
    // Does not pass through the loop, so the connection can be tested while a sync is running.
    SiteResult r = SiteClient(s.url, s.key).ping();
    if (!r.ok) return httpd::sendError(res, 502, r.error);
    httpd::sendJson(res, r.body);
}

void syncNow(httpd::Request& req, httpd::Response& res) {
    auto p = publisher(*req.ctx);
    RunResult result;
    // The lambda fills result by reference and result is read right after, so runNow has to finish
    // the run before it returns. When it returns false, result holds nothing of use, which is why
    // ran is checked first.
    bool ran = p->loop().runNow([&] { result = publish(*req.ctx, p->options()); });
    if (!ran) return httpd::sendError(res, 409, "همگام‌سازی دیگری در حال اجراست");
    if (!result.ok) return httpd::sendError(res, 502, result.error);
    httpd::sendJson(res, Json{{"summary", result.summary.json()}});
}

}  // namespace dravo::webpush
