/*
 * Answers the SMS endpoints: gateway status and settings, test, manual and property-match
 * messages, the send log and the message templates. A handler checks the request, answers any
 * error itself and returns at once. Outgoing messages go through sendOne, one recipient at a time,
 * and the bulk handlers collect each outcome with resultJson, so one failed number does not stop
 * the rest. Plain settings and templates are kept in the main database, while the gateway password
 * is written through the secrets store. Changes and bulk sends leave an activity row once the work
 * is done.
 */
#include "sms/sms_routes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <set>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "customers/customer_record.h"
#include "http/list_answer.h"
#include "core/json.h"
#include "core/log.h"
#include "matching/matching.h"
#include "properties/property_store.h"
#include "secrets/secret_store.h"
#include "settings/app_settings.h"
#include "sms/gateway.h"
#include "sms/sms_service.h"
#include "text/text.h"

namespace dravo::sms {

using Json = nlohmann::json;

namespace {

constexpr const char* kDisabled = "SMS غیرفعال است. ابتدا آن را از تنظیمات پیامک فعال کنید";
constexpr const char* kEmptyText = "متن پیامک نباید خالی باشد";
constexpr const char* kNoRecipient = "حداقل یک گیرنده مشخص کنید";
constexpr const char* kTestText = "این یک پیامک آزمایشی از سامانه املاک است.";

// Serves both the status answer and putSettings, which uses it as the base for merging new trigger
// values.
Json triggersJson(const Settings& s) {
    Json t = Json::object();
    for (const auto& [k, v] : s.triggers) t[k] = v;
    return t;
}

bool validGatewayUrl(const std::string& url) {
    std::string lower = toLowerAscii(url);
    if (!startsWith(lower, "https://") && !startsWith(lower, "http://")) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '?' || c == '#') return false;
    // The scheme alone is 8 or 7 characters long, so at least one more must follow it.
    return url.size() > (startsWith(lower, "https://") ? 8u : 7u);
}

// Six decimals each, so 35.7 and 51.4 give "35.700000,51.400000". matchSend uses this text both as
// the related id of each message and as the id of the activity row, so its format must stay the
// same for the two to match.
std::string coordinateId(double lat, double lng) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%f,%f", lat, lng);
    return buf;
}

// Recipients of a manual send: the typed numbers, then phone1 of each chosen customer, once each.
bool collectRecipients(httpd::Request& req, const Json& body, std::vector<std::string>& out, std::string& error) {
    // The set only spots repeats; out keeps the order in which numbers were first met. Numbers are
    // compared as trimmed text, and empty ones are dropped.
    std::set<std::string> seen;
    auto add = [&](const std::string& n) {
        std::string t = trim(n);
        if (!t.empty() && seen.insert(t).second) out.push_back(t);
    };
    if (body.contains("recipients")) {
        const auto& r = body["recipients"];
        // Takes either one comma-separated text or an array. Elements of the array that are not
        // text are skipped, and null means no typed numbers.
        if (r.is_string()) {
            for (auto& part : split(r.get<std::string>(), ',')) add(part);
        } else if (r.is_array()) {
            for (const auto& v : r)
                if (v.is_string()) add(v.get<std::string>());
        } else if (!r.is_null()) {
            error = "recipients: expected a list of numbers";
            return false;
        }
    }
    if (body.contains("customer_ids") && !body["customer_ids"].is_null()) {
        if (!body["customer_ids"].is_array()) {
            error = "customer_ids: expected a list of ids";
            return false;
        }
        // A connection is taken only when customer ids were sent, so typed numbers alone need no
        // database here.
        auto conn = req.ctx->main->acquire(&error);
        if (!conn) return false;
        for (const auto& v : body["customer_ids"]) {
            // Ids that are not whole numbers and customers that cannot be loaded are passed over.
            // A customer with an empty phone1 drops out inside add.
            if (!v.is_number_integer()) continue;
            if (auto c = customers::loadCustomer(*conn, v.get<int64_t>())) add(c.value.phone1);
        }
    }
    return true;
}

// Carries either recid or error, never both, depending on the status.
Json resultJson(const SendResult& r) {
    Json j = {{"recipient", r.recipient}, {"status", r.sent ? "sent" : "failed"}};
    if (r.sent) j["recid"] = r.recid;
    else j["error"] = r.error;
    return j;
}

}  // namespace

void status(httpd::Request& req, httpd::Response& res) {
    Settings s = readSettings(*req.ctx);
    // The password itself is not answered, only whether there is one. "connected" is not among
    // these defaults: it is added below only for a configured account, so its absence means no
    // connection was tried.
    Json out = {{"enabled", s.enabled},   {"configured", s.configured()}, {"username", s.username},
                {"from", s.from},         {"has_password", s.hasPassword}, {"triggers", triggersJson(s)},
                {"credit", nullptr},      {"numbers", Json::array()},    {"error", ""},
                {"base_url", s.baseUrl}};
    if (s.configured()) {
        // Without a readable password there is nothing to log in with, so the gateway is not
        // called and the reason is shown instead.
        if (!s.passwordError.empty()) {
            out["error"] = s.passwordError;
            out["connected"] = false;
        } else {
            Gateway g({s.baseUrl, s.username, s.password});
            // The credit request doubles as the connection test, and the sender numbers are asked
            // for only when it succeeds. The handler may thus wait for two gateway calls in a row,
            // each up to the default time limit.
            GatewayResult credit = g.getCredit();
            if (credit.ok) {
                auto v = parseDouble(trim(credit.value));
                // Sent as a number when the gateway's text parses as one, otherwise as that text
                // unchanged.
                out["credit"] = v ? Json(*v) : Json(credit.value);
                GatewayResult numbers = g.getUserNumbers();
                // Failing to list the numbers fills "error" but leaves "connected" true, because
                // the credit call has already worked.
                if (numbers.ok) out["numbers"] = numbers.list;
                else out["error"] = numbers.error;
                out["connected"] = true;
            } else {
                out["error"] = credit.error;
                out["connected"] = false;
            }
        }
    }
    httpd::sendJson(res, out);
}

void putSettings(httpd::Request& req, httpd::Response& res) {
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    auto& db = *req.ctx->main;
    std::vector<std::pair<std::string, std::string>> writes;
    Json oldValues = Json::object(), newValues = Json::object();
    // Queues a text member under its settings key. Missing or null keeps the stored value, while
    // "" is queued and clears it. False means that the 400 has already been answered.
    auto text = [&](const char* member, const char* key) -> bool {
        if (!body.contains(member) || body[member].is_null()) return true;
        if (!body[member].is_string()) {
            httpd::sendError(res, 400, std::string(member) + ": expected text");
            return false;
        }
        writes.emplace_back(key, trim(body[member].get<std::string>()));
        return true;
    };
    if (!text("username", "sms_username") || !text("from", "sms_from") || !text("base_url", "sms_base_url")) return;
    for (const auto& [key, value] : writes) {
        // An empty address is let through, since Gateway::call uses kDefaultGatewayUrl for an
        // empty base.
        if (key == "sms_base_url" && !value.empty() && !validGatewayUrl(value))
            return httpd::sendError(res, 400, "invalid gateway url " + quotedText(value) + " (expected https://...)");
    }
    if (body.contains("enabled") && !body["enabled"].is_null()) {
        const auto& e = body["enabled"];
        if (!e.is_boolean() && !e.is_number_integer()) return httpd::sendError(res, 400, "enabled: expected a boolean");
        // Whole numbers are accepted as well: 0 is off and any other is on.
        bool on = e.is_boolean() ? e.get<bool>() : e.get<int64_t>() != 0;
        writes.emplace_back("sms_enabled", on ? "1" : "0");
    }
    if (body.contains("triggers") && !body["triggers"].is_null()) {
        const auto& t = body["triggers"];
        if (!t.is_object()) return httpd::sendError(res, 400, "triggers: expected an object");
        // The triggers are stored as one JSON text, so the members sent are laid over the stored
        // ones. Writing only what was sent would lose the state of each event the request does not
        // name.
        Json merged = triggersJson(readSettings(*req.ctx));
        for (const auto& [k, v] : t.items()) {
            // Checked while still building the list, so an unknown event or a value that is not a
            // boolean stops the request before anything is stored.
            if (!isEvent(k)) return httpd::sendError(res, 400, "unknown sms event " + quotedText(k));
            if (!v.is_boolean()) return httpd::sendError(res, 400, "triggers." + k + ": expected a boolean");
            merged[k] = v.get<bool>();
        }
        writes.emplace_back("sms_triggers", merged.dump());
    }
    std::optional<std::string> password;
    if (body.contains("password") && !body["password"].is_null()) {
        if (!body["password"].is_string()) return httpd::sendError(res, 400, "password: expected text");
        // An empty field keeps the stored password (screens send the field only when typed).
        if (!body["password"].get<std::string>().empty()) password = body["password"].get<std::string>();
    }

    for (const auto& [key, value] : writes) {
        // Old values are gathered before each write so that the whole request ends in a single
        // activity row.
        std::string old = settings::getSetting(db, key);
        if (auto s = settings::setSetting(db, key, value); !s) return httpd::sendError(res, 500, s.error);
        oldValues[key] = old;
        newValues[key] = value;
    }
    if (password) {
        // Written after the plain settings. The cause of a failure goes to the log, and the client
        // gets a fixed text.
        if (auto s = secrets::write(db, req.ctx->basePath, "sms_password", *password); !s) {
            log::error("sms: cannot store the gateway password", {{"error", s.error}});
            return httpd::sendError(res, 500, "sms: no encryption key available");
        }
        newValues["sms_password"] = "(changed)";  // the activity log never holds the secret
    }
    activity::writeActivityLog(req, "update", "sms_settings", "sms", oldValues, newValues);
    httpd::sendJson(res, Json{{"status", "ok"}, {"message", "تنظیمات پیامک ذخیره شد"}});
}

void test(httpd::Request& req, httpd::Response& res) {
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    std::string to = body.contains("to") && body["to"].is_string() ? body["to"].get<std::string>() : "";
    std::string text = body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
    // A blank text falls back to the built-in test message, but a blank recipient is an error.
    if (trim(text).empty()) text = kTestText;
    if (trim(to).empty()) return httpd::sendError(res, 400, "شماره گیرنده را وارد کنید");
    // Unlike send and matchSend, this handler makes no check of the enabled setting itself before
    // calling sendOne.
    SendResult r = sendOne(*req.ctx, to, text, "test");
    // A failure that carries a log id is answered with 502, one without with 400.
    if (!r.sent) return httpd::sendError(res, r.logId ? 502 : 400, r.error);
    httpd::sendJson(res, Json{{"status", "sent"}, {"recid", r.recid}, {"message", "پیامک آزمایشی ارسال شد"}});
}

void send(httpd::Request& req, httpd::Response& res) {
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    // Checked before the text and the recipients, so a disabled service answers the same whatever
    // else the body holds.
    if (!readSettings(*req.ctx).enabled) return httpd::sendError(res, 400, kDisabled);
    std::string text = body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
    if (trim(text).empty()) return httpd::sendError(res, 400, kEmptyText);
    std::vector<std::string> recipients;
    std::string err;
    if (!collectRecipients(req, body, recipients, err)) return httpd::sendError(res, 400, err);
    if (recipients.empty()) return httpd::sendError(res, 400, kNoRecipient);

    Json results = Json::array();
    int sent = 0;
    // Messages go out one after another within the request, so the answer comes only when the last
    // is done. It is a 200 even if some failed, and the client has to read the status of each
    // result.
    for (const auto& to : recipients) {
        SendResult r = sendOne(*req.ctx, to, text, "manual");
        // sent is a yes or no value, so this adds 1 for each success.
        sent += r.sent;
        results.push_back(resultJson(r));
    }
    activity::writeActivityLog(req, "send", "sms_manual", "", Json::object(),
                               Json{{"recipients", recipients.size()}, {"sent", sent}, {"text", trim(text)}});
    httpd::sendJson(res, Json{{"results", results}});
}

void matchSend(httpd::Request& req, httpd::Response& res) {
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    if (!readSettings(*req.ctx).enabled) return httpd::sendError(res, 400, kDisabled);
    // Accepts a JSON number or a numeric text such as "35.69"; anything else counts as missing.
    auto num = [&](const char* k) -> std::optional<double> {
        if (!body.contains(k)) return std::nullopt;
        if (body[k].is_number()) return body[k].get<double>();
        if (body[k].is_string()) return parseDouble(trim(body[k].get<std::string>()));
        return std::nullopt;
    };
    auto lat = num("lat"), lng = num("lng");
    // Both must be present and finite before they are used to look up the property.
    if (!lat || !lng || !std::isfinite(*lat) || !std::isfinite(*lng))
        return httpd::sendError(res, 400, "lat and lng are required");

    auto& db = *req.ctx->main;
    std::string err;
    properties::Property p;
    std::string typeName;
    std::vector<customers::Customer> all;
    {
        // The connection's scope ends with this block, before the sending loop, which may wait on
        // the gateway for each customer. That is why all customers are read into memory first.
        auto conn = db.acquire(&err);
        if (!conn) return httpd::sendError(res, 500, err);
        auto found = properties::loadProperty(db, *conn, *lat, *lng);
        // Failure is asked about first, so that a database error is answered with 500 and not
        // taken for a property that does not exist.
        if (found.failed()) return httpd::sendError(res, 500, found.error);
        if (!found) return httpd::sendError(res, 404, "ملک یافت نشد");
        p = std::move(found.value);
        db::Statement t(*conn, "SELECT name FROM types WHERE id = ?");
        t.bind(1, db::numericTextValue(p.type.text));
        // When no row of types has this id, the text stored with the property is shown as it is.
        typeName = t.step() ? t.text(0) : p.type.text;
        db::Statement c(*conn, "SELECT " + customers::customerColumns() + " FROM customers ORDER BY id");
        while (c.step()) all.push_back(customers::readCustomer(c));
        // step() also returns false on an error, so without this check messages would go to only
        // part of the customers.
        if (!c.ok()) return httpd::sendError(res, 500, c.error());
    }

    // Any deal type other than "rental" is worded as a sale. A rental's price text joins the
    // prepaid sum and the monthly rent.
    bool rental = p.dealType == "rental";
    std::string price = rental ? money(p.prepaidPrice) + " تومان (اجاره ماهانه " + money(p.monthlyRent) + ")"
                               : money(p.price);
    std::string body_ = templateBody(db, "property_match");
    // Shared by all recipients; the loop below replaces only "name" before rendering each message.
    std::map<std::string, std::string> values = {
        {"office", settings::getSetting(db, "office_name")}, {"address", p.address}, {"type", typeName},
        {"metraj", p.metraj}, {"price", price}, {"deal_type", rental ? "اجاره" : "فروش"}, {"phone", p.phone}};
    std::string related = coordinateId(p.lat, p.lng);

    Json results = Json::array();
    int matched = 0, sent = 0;
    for (const auto& c : all) {
        // matched counts the customers whose criteria fit the property, sent only those whose
        // message went out, so sent is never above matched.
        if (!matching::matchesInMemory(matching::criteriaOf(c), p)) continue;
        ++matched;
        values["name"] = trim(c.firstName + " " + c.lastName);
        SendResult r = sendOne(*req.ctx, c.phone1, render(body_, values), "property_match", related);
        sent += r.sent;
        Json j = resultJson(r);
        // Added to the common result so that the client can tie each outcome to a customer and not
        // just to a number.
        j["customer_id"] = c.id;
        results.push_back(std::move(j));
    }
    activity::writeActivityLog(req, "send", "sms_property_match", related, Json::object(),
                               Json{{"matched", matched}, {"sent", sent}});
    httpd::sendJson(res, Json{{"matched", matched},
                              {"results", results},
                              {"message", "به " + std::to_string(matched) + " مشتری تطبیق‌یافته پیامک ارسال شد"}});
}

void log(httpd::Request& req, httpd::Response& res) {
    db::Filter f;
    // A missing or blank filter adds no condition. The value is passed as an argument beside the
    // SQL. The column name trigger is an SQL keyword, hence its quotes.
    if (auto t = trim(req.query("trigger")); !t.empty()) f.add("\"trigger\" = ?", {t});
    if (auto s = trim(req.query("status")); !s.empty()) f.add("status = ?", {s});
    req.db = req.ctx->main.get();
    // A deep page finds its ids in an index (by status idx_sms_log_status, by trigger idx_sms_log_trigger) and
    // reads only its own rows, whose texts are most of the table.
    const db::SeekPage seek{
        "SELECT id, recipient, text, \"trigger\", related_id, status, recid, error, created_at, sent_at FROM sms_log",
        "sms_log", "sms_log", f.sql(), " ORDER BY id DESC"};
    // The count and the rows use the same condition, so the total fits the filtered list.
    httpd::queryList(req, res, "SELECT COUNT(*) FROM sms_log" + f.sql(), seek.head + seek.where + seek.order,
                  f.args(), [](db::Statement& st, nlohmann::ordered_json& out, std::string&) {
                      // The indexes follow the column order of the SELECT in seek, so a change
                      // there must be made here too. A null sent_at stays null in the answer
                      // instead of becoming "".
                      out = {{"id", st.i64(0)},        {"recipient", st.text(1)}, {"text", st.text(2)},
                             {"trigger", st.text(3)},  {"related_id", st.text(4)}, {"status", st.text(5)},
                             {"recid", st.text(6)},    {"error", st.text(7)},      {"created_at", st.text(8)},
                             {"sent_at", st.isNull(9) ? nlohmann::ordered_json() : nlohmann::ordered_json(st.text(9))}};
                      return true;
                  }, &seek);
}

void templates(httpd::Request& req, httpd::Response& res) {
    auto& db = *req.ctx->main;
    // Runs before the read here and before the update in storeTemplate, so both work on the same
    // prepared rows.
    if (auto s = ensureTemplates(db); !s) return httpd::sendError(res, 500, s.error);
    std::string err;
    auto conn = db.acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    db::Statement st(*conn,
                     "SELECT id, name, type, category, body, created_at, updated_at FROM contract_templates "
                     "WHERE category = 'sms' ORDER BY id");
    std::set<std::string> seen;
    while (st.step()) {
        // Rows come in id order, so the one kept has the lowest id. That is the same row
        // storeTemplate updates, so the list shows the text an edit would change.
        if (!seen.insert(st.text(1)).second) continue;  // the first row of an event is the one in use
        out.push_back({{"id", st.i64(0)}, {"name", st.text(1)}, {"type", st.text(2)}, {"category", st.text(3)},
                       {"body", st.text(4)}, {"created_at", st.text(5)}, {"updated_at", st.text(6)}});
    }
    // Tells a failed read from the end of the rows, so a shortened list is not answered as
    // complete.
    if (!st.ok()) return httpd::sendError(res, 500, st.error());
    httpd::sendJson(res, out);
}

namespace {

// Writes the event's text; answers itself on failure.
bool storeTemplate(httpd::Request& req, httpd::Response& res, const std::string& event, const std::string& text) {
    auto& db = *req.ctx->main;
    if (auto s = ensureTemplates(db); !s) {
        httpd::sendError(res, 500, s.error);
        return false;
    }
    // Read before the update, for the old side of the activity row.
    std::string old = templateBody(db, event);
    std::string err;
    auto conn = db.acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return false;
    }
    // The inner SELECT picks the lowest id of the event and leaves any later duplicate as it was.
    // An UPDATE that finds no row still succeeds, so ensureTemplates has to come first.
    db::Statement st(*conn,
                     "UPDATE contract_templates SET body = ?, updated_at = datetime('now','localtime') WHERE id = "
                     "(SELECT id FROM contract_templates WHERE category = 'sms' AND name = ? ORDER BY id LIMIT 1)");
    st.bindAll(text, event);
    if (auto s = st.run(); !s) {
        httpd::sendError(res, 500, s.error);
        return false;
    }
    activity::writeActivityLog(req, "update", "sms_template", event, Json{{"body", old}}, Json{{"body", text}});
    return true;
}

}  // namespace

void putTemplate(httpd::Request& req, httpd::Response& res) {
    std::string event = req.param("event");
    // The event is checked before the body is read, so an unknown name gives 404 whatever was
    // sent.
    if (!isEvent(event)) return httpd::sendError(res, 404, "unknown sms event");
    Json body;
    if (!httpd::parseBody(req, res, body)) return;
    if (!body.contains("body") || !body["body"].is_string()) return httpd::sendError(res, 400, "body: expected text");
    std::string text = body["body"].get<std::string>();
    // Only the test uses the trimmed text; the template is stored with its blanks and line breaks
    // as sent.
    if (trim(text).empty()) return httpd::sendError(res, 400, "متن قالب نباید خالی باشد");
    // False means storeTemplate has already answered, so a second answer must not follow.
    if (!storeTemplate(req, res, event, text)) return;
    httpd::sendJson(res, Json{{"status", "ok"}, {"event", event}, {"message", "قالب ذخیره شد"}});
}

void resetTemplate(httpd::Request& req, httpd::Response& res) {
    std::string event = req.param("event");
    if (!isEvent(event)) return httpd::sendError(res, 404, "unknown sms event");
    // A reset is an ordinary write of the default text: it replaces the stored body and is logged
    // with the old one. The text is also returned, so the client can show it without another
    // request.
    std::string text = defaultBody(event);
    if (!storeTemplate(req, res, event, text)) return;
    httpd::sendJson(res, Json{{"status", "ok"}, {"event", event}, {"body", text}, {"message", "قالب بازنشانی شد"}});
}

}  // namespace dravo::sms
