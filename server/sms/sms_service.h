#pragma once
// Sending text messages to customers: the office's gateway account and switches (app_settings), the
// message texts (contract_templates of category "sms"), and the one path every message takes, which
// writes its sms_log row before the gateway is called and completes it afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::sms {

inline constexpr const char* kOptOut = "لغو 11";

// The automatic messages and their switches, in the order screens list them.
inline const std::vector<std::string>& events() {
    static const std::vector<std::string> list = {"customer_welcome", "property_match", "contract_expiry",
                                                  "invoice_reminder", "visit_reminder"};
    return list;
}
bool isEvent(std::string_view name);
// The text of an event before the office changes it; empty for an unknown event.
std::string defaultBody(std::string_view event);

struct Settings {
    bool enabled = false;
    std::string username, from, baseUrl;
    bool hasPassword = false;
    std::string password;       // clear text, when it could be opened
    std::string passwordError;  // why a stored password could not be opened
    std::map<std::string, bool> triggers;  // every event, false unless switched on
    bool configured() const { return !username.empty() && hasPassword && !from.empty(); }
};
Settings readSettings(server::ServerContext& ctx);

// The text as sent: trimmed, with the opt-out line appended unless it already ends with it.
std::string withOptOut(std::string_view text);
// "{{key}}" replaced by each value; unknown placeholders are left as written.
std::string render(std::string_view body, const std::map<std::string, std::string>& values);
// Whole toman with "," between thousands ("1,250,000").
std::string money(double amount);

struct SendResult {
    bool sent = false;
    std::string recipient;  // normalised when it could be
    std::string recid;
    std::string error;
    int64_t logId = 0;  // 0: refused before a log row was written
};

// One message through the gateway: checks the account, normalises the number and the text, writes the
// "pending" log row, calls the gateway and marks the row "sent" or "failed".
SendResult sendOne(server::ServerContext& ctx, std::string_view to, std::string_view text, std::string_view trigger,
                   std::string_view relatedId = {});

// Has a message of this trigger for this related id ever been logged (in any state)?
bool alreadyLogged(db::Database& db, std::string_view trigger, std::string_view relatedId);

// The event's current text (the stored one, else the default).
std::string templateBody(db::Database& db, std::string_view event);
// Stores the default text of every event that has none yet.
db::Status ensureTemplates(db::Database& db);

// Log rows still "pending" when the server starts belong to sends a stop interrupted: the gateway may or
// may not have taken them, so they become "failed" with a note and are never sent again by themselves.
int failInterruptedSends(db::Database& db);

}  // namespace dravo::sms
