/*
 * Sends one text message at a time through the office's gateway account and keeps a row in sms_log
 * for it. sendOne reads the settings afresh, refuses what cannot be sent, inserts a pending row,
 * calls the gateway and then completes that row. Callers build the text first with templateBody
 * and render, and can ask alreadyLogged whether a trigger was dealt with for an id. The log table
 * is the shared state: failInterruptedSends closes rows left pending by a stop, so it has to run
 * before new sends begin.
 */
#include "sms/sms_service.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "core/context.h"
#include "core/log.h"
#include "secrets/secret_store.h"
#include "settings/app_settings.h"
#include "sms/gateway.h"
#include "sms/phone.h"
#include "text/substitute.h"
#include "text/text.h"

namespace dravo::sms {

bool isEvent(std::string_view name) {
    for (const auto& e : events())
        if (e == name) return true;
    return false;
}

// A new event needs a text here as well as its name in events(): an empty result is what
// ensureTemplates would store and sendOne would refuse.
std::string defaultBody(std::string_view event) {
    if (event == "customer_welcome")
        return "سلام {{name}}، به مجموعه مشاور املاک ولکارم خوش آمدید. برای انجام امور و هماهنگی بازدید در تماس "
               "باشید.";
    if (event == "property_match")
        return "سلام {{name}}، ملکی مطابق نیاز شما موجود است. آدرس: {{address}} — نوع: {{type}} — زیربنا: {{metraj}} "
               "متر — قیمت: {{price}} تومان. جهت هماهنگی بازدید با دفتر در تماس باشید.";
    if (event == "contract_expiry")
        return "سلام {{name}}، قرارداد اجاره ملک واقع در {{address}} در تاریخ {{end_date}} به پایان می‌رسد. جهت تمدید "
               "یا تحویل، لطفاً به دفتر مراجعه فرمایید.";
    if (event == "invoice_reminder")
        return "سلام {{name}}، مبلغ باقی‌مانده فاکتور شماره {{invoice_number}} به مبلغ {{remaining}} تومان با سررسید "
               "{{due_date}} تسویه نشده است. لطفاً نسبت به پرداخت اقدام فرمایید.";
    if (event == "visit_reminder")
        return "سلام {{name}}، بازدید ملک واقع در {{address}} برای {{date}} ساعت {{time}} با همراهی مشاور {{agent}} "
               "هماهنگ شده است. در صورت تغییر برنامه، لطفاً با دفتر تماس بگیرید.";
    return {};
}

// configured() looks at hasPassword but not at passwordError, so a caller has to test both, as
// sendOne does.
Settings readSettings(server::ServerContext& ctx) {
    auto& db = *ctx.main;
    Settings s;
    std::string enabled = settings::getSetting(db, "sms_enabled");
    s.enabled = enabled == "1" || enabled == "true";
    s.username = settings::getSetting(db, "sms_username");
    s.from = settings::getSetting(db, "sms_from");
    s.baseUrl = trim(settings::getSetting(db, "sms_base_url"));
    if (s.baseUrl.empty()) s.baseUrl = kDefaultGatewayUrl;
    secrets::Secret pw = secrets::read(db, ctx.basePath, "sms_password");
    s.hasPassword = pw.set;
    s.password = pw.value;
    if (!pw.error.empty()) s.passwordError = "sms: no decryption key available (" + pw.error + ")";
    for (const auto& e : events()) s.triggers[e] = false;
    // With exceptions turned off, empty or broken JSON gives a value that is not an object, and
    // the triggers stay off. Unknown names and non-boolean values are skipped: {"visit_reminder":
    // true, "contract_expiry": 1} switches on the first alone.
    auto stored = nlohmann::json::parse(settings::getSetting(db, "sms_triggers"), nullptr, false);
    if (stored.is_object()) {
        for (const auto& [k, v] : stored.items())
            if (isEvent(k) && v.is_boolean()) s.triggers[k] = v.get<bool>();
    }
    return s;
}

// Trimming comes first so that trailing blanks cannot hide an opt-out line already there.
std::string withOptOut(std::string_view text) {
    std::string t = trim(text);
    if (endsWith(t, kOptOut)) return t;
    return t + "\n" + kOptOut;
}

std::string render(std::string_view body, const std::map<std::string, std::string>& values) {
    return fillPlaceholders(body, [&](std::string_view key, std::string& out) {
        // A known key with an empty value still returns true, so its placeholder disappears from
        // the text instead of staying as written.
        auto it = values.find(trim(key));
        if (it == values.end()) return false;
        out += it->second;
        return true;
    });
}

// Rounds half away from zero, so 1499.5 gives "1,500"; NaN and infinities count as 0.
std::string money(double amount) {
    if (!std::isfinite(amount)) amount = 0;
    long long v = std::llround(amount);
    bool negative = v < 0;
    std::string digits = std::to_string(negative ? -v : v);
    std::string out;
    for (size_t k = 0; k < digits.size(); ++k) {
        // A comma goes in where the digits still to come are a multiple of three. For 1250000 that
        // is at k = 1 with six left and at k = 4 with three left.
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return negative ? "-" + out : out;
}

namespace {

// Returns the new row's id, or 0 with the reason in `error`, which sendOne takes as a refusal.
int64_t insertPending(db::Database& db, std::string_view recipient, std::string_view text, std::string_view trigger,
                      std::string_view relatedId, std::string& error) {
    auto conn = db.acquire(&error);
    if (!conn) return 0;
    db::Statement st(*conn,
                     "INSERT INTO sms_log (recipient, text, \"trigger\", related_id, status, created_at) "
                     "VALUES (?, ?, ?, ?, 'pending', datetime('now','localtime'))");
    // Owned copies: an empty view without storage would bind as NULL.
    st.bindAll(std::string(recipient), std::string(text), std::string(trigger), std::string(relatedId));
    if (auto s = st.run(); !s) {
        error = s.error;
        return 0;
    }
    return conn->lastInsertId();
}

// Runs after the gateway has answered, so a failure here is logged and sendOne's result stays as
// it was. The row then remains pending until failInterruptedSends closes it.
void completeRow(db::Database& db, int64_t id, bool sent, std::string_view recid, std::string_view error) {
    auto conn = db.acquire();
    if (!conn) {
        log::error("sms: cannot complete log row", {{"id", id}});
        return;
    }
    db::Statement st(*conn,
                     "UPDATE sms_log SET status = ?, recid = ?, error = ?, sent_at = datetime('now','localtime') "
                     "WHERE id = ?");
    st.bindAll(sent ? "sent" : "failed", std::string(recid), std::string(error), id);
    if (auto s = st.run(); !s) log::error("sms: cannot complete log row", {{"id", id}, {"error", s.error}});
}

}  // namespace

// Does not look at Settings::enabled or the triggers; the automatic senders test those before they
// call. A refusal before the insert leaves no row, so alreadyLogged will not hold back a later
// attempt.
SendResult sendOne(server::ServerContext& ctx, std::string_view to, std::string_view text, std::string_view trigger,
                   std::string_view relatedId) {
    SendResult r;
    r.recipient = trim(to);
    Settings s = readSettings(ctx);
    if (!s.configured()) {
        r.error = "SMS settings not configured (username, password, sender)";
        return r;
    }
    if (!s.passwordError.empty()) {
        r.error = s.passwordError;
        return r;
    }
    std::string number;
    if (!normalizeMobile(to, number, r.error)) return r;
    r.recipient = number;
    // Tested before withOptOut, which would turn a blank text into one holding just the opt-out
    // line.
    if (trim(text).empty()) {
        r.error = "empty SMS text";
        return r;
    }
    std::string message = withOptOut(text);

    std::string err;
    r.logId = insertPending(*ctx.main, number, message, trigger, relatedId, err);
    if (r.logId == 0) {
        // Without its log row a message could be sent twice later; better not to send it at all.
        r.error = "sms: cannot write the log row: " + err;
        log::error("sms: cannot write the log row", {{"error", err}});
        return r;
    }
    GatewayResult g = Gateway({s.baseUrl, s.username, s.password}).sendSms(number, s.from, message);
    if (g.ok) {
        r.sent = true;
        r.recid = g.value;
    } else {
        r.error = g.error.empty() ? "unknown error" : g.error;
        log::warn("sms send failed", {{"trigger", trigger}, {"log_id", r.logId}, {"error", r.error}});
    }
    completeRow(*ctx.main, r.logId, r.sent, r.recid, r.sent ? "" : r.error);
    return r;
}

// The status is not part of the query, so a failed or pending row blocks a repeat as much as a
// sent one. A failed query also answers true.
bool alreadyLogged(db::Database& db, std::string_view trigger, std::string_view relatedId) {
    auto conn = db.acquire();
    if (!conn) return true;  // unknown: do not risk a second message
    db::Statement st(*conn, "SELECT 1 FROM sms_log WHERE \"trigger\" = ? AND related_id = ? LIMIT 1");
    st.bindAll(trigger, relatedId);
    bool found = st.step();
    return found || !st.ok();
}

// A stored row wins even when its body is empty; with duplicates the lowest id is taken.
std::string templateBody(db::Database& db, std::string_view event) {
    auto conn = db.acquire();
    if (conn) {
        db::Statement st(*conn,
                         "SELECT body FROM contract_templates WHERE category = 'sms' AND name = ? ORDER BY id LIMIT 1");
        st.bind(1, event);
        if (st.step()) return st.text(0);
    }
    return defaultBody(event);
}

// Can be run again at any time: WHERE NOT EXISTS leaves a stored text alone. The first failing
// insert ends the loop.
db::Status ensureTemplates(db::Database& db) {
    std::string err;
    auto conn = db.acquire(&err);
    if (!conn) return db::Status::failure(err);
    for (const auto& e : events()) {
        db::Statement st(*conn,
                         "INSERT INTO contract_templates (name, type, category, body) SELECT ?, 'sms', 'sms', ? "
                         "WHERE NOT EXISTS (SELECT 1 FROM contract_templates WHERE category = 'sms' AND name = ?)");
        st.bindAll(e, defaultBody(e), e);
        if (auto s = st.run(); !s) return s;
    }
    return db::Status::success();
}

// Touches pending rows whatever their age, so a send still in progress would be marked failed too.
// Returns 0 also when the database could not be used.
int failInterruptedSends(db::Database& db) {
    auto conn = db.acquire();
    if (!conn) return 0;
    db::Statement st(*conn,
                     "UPDATE sms_log SET status = 'failed', error = ?, sent_at = datetime('now','localtime') "
                     "WHERE status = 'pending'");
    st.bind(1, "interrupted: the server stopped before the gateway answered; delivery unknown, not resent");
    if (auto s = st.run(); !s) {
        log::error("sms: cannot close interrupted sends", {{"error", s.error}});
        return 0;
    }
    int n = conn->changes();
    if (n > 0) log::warn("sms: sends interrupted by a stop marked failed", {{"count", n}});
    return n;
}

}  // namespace dravo::sms
