#pragma once
// The change log every write handler appends to; the log screen reads and reverts from it.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "db/database.h"
#include "db/record.h"
#include "core/request.h"

namespace dravo::activity {

// One row of the log as the log screen and the customer history file send it.
struct LogEntry {
    int64_t id = 0, agentId = 0, reverted = 0;
    std::string agentName, action, entityType, entityId, oldValues, newValues, createdAt;
};
const db::Record<LogEntry>& logEntryTable();  // over "activity_log" (no alias)

// One row for the caller on the request's database. Failures are logged and never fail the request.
void writeActivityLog(const httpd::Request& req, std::string_view action, std::string_view entityType,
                      std::string_view entityId, const nlohmann::json& oldValues, const nlohmann::json& newValues);
void writeActivityLog(const httpd::Request& req, std::string_view action, std::string_view entityType,
                      std::string_view entityId, const nlohmann::ordered_json& oldValues,
                      const nlohmann::ordered_json& newValues);
// Same, with values already encoded as JSON text.
void writeActivityLogText(db::Database& db, int64_t agentId, std::string_view agentName, std::string_view action,
                          std::string_view entityType, std::string_view entityId, std::string_view oldJson,
                          std::string_view newJson);

}  // namespace dravo::activity
