/*
 * Appends rows to the activity_log table and describes how a stored row is read back as a
 * LogEntry. Both writeActivityLog overloads take the agent's id and name from the request, turn
 * the old and new values into JSON text and pass everything to writeActivityLogText, which
 * acquires its own connection and runs the insert. They return nothing, so a caller cannot tell
 * whether the row was written.
 */
#include "activity_log/activity_log.h"

#include <nlohmann/json.hpp>

#include "db/acquire.h"
#include "db/database.h"
#include "core/log.h"

namespace dravo::activity {

// Built on the first call, so code that runs during static initialisation can use it too.
const db::Record<LogEntry>& logEntryTable() {
    static const db::Record<LogEntry> table = {
        {"id", "id", &LogEntry::id}, {"agent_id", "agent_id", &LogEntry::agentId},
        {"agent_name", "agent_name", &LogEntry::agentName}, {"action", "action", &LogEntry::action},
        {"entity_type", "entity_type", &LogEntry::entityType}, {"entity_id", "entity_id", &LogEntry::entityId},
        {"old_values", "old_values", &LogEntry::oldValues}, {"new_values", "new_values", &LogEntry::newValues},
        {"created_at", "created_at", &LogEntry::createdAt}, {"reverted", "COALESCE(reverted,0)", &LogEntry::reverted},
    };
    return table;
}
namespace {

template <class J>
std::string encode(const J& v) {
    // A null value, such as the default-constructed JSON a create passes as its old values, is
    // stored as "{}" instead of "null".
    if (v.is_null()) return "{}";
    // With the default handler dump() throws on invalid UTF-8; replace writes U+FFFD instead, so
    // odd text cannot abort the request from here.
    return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

void writeActivityLogText(db::Database& database, int64_t agentId, std::string_view agentName,
                          std::string_view action, std::string_view entityType, std::string_view entityId,
                          std::string_view oldJson, std::string_view newJson) {
    auto conn = db::acquireOrLog(database, "Failed to write activity log");
    if (!conn) return;
    db::Statement st(*conn,
                     "INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, "
                     "new_values, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'))");
    // The order must match the column list; created_at has no placeholder because SQL fills it in.
    st.bindAll(agentId, agentName, action, entityType, entityId, oldJson, newJson);
    if (!st.run()) log::error("Failed to write activity log", {{"error", st.error()}, {"entity_type", entityType}});
}

void writeActivityLog(const httpd::Request& req, std::string_view action, std::string_view entityType,
                      std::string_view entityId, const nlohmann::json& oldValues, const nlohmann::json& newValues) {
    if (!req.db) return;
    writeActivityLogText(*req.db, req.caller.agentId, req.caller.agentName, action, entityType, entityId,
                         encode(oldValues), encode(newValues));
}

void writeActivityLog(const httpd::Request& req, std::string_view action, std::string_view entityType,
                      std::string_view entityId, const nlohmann::ordered_json& oldValues,
                      const nlohmann::ordered_json& newValues) {
    if (!req.db) return;
    writeActivityLogText(*req.db, req.caller.agentId, req.caller.agentName, action, entityType, entityId,
                         encode(oldValues), encode(newValues));
}

}  // namespace dravo::activity
