/*
 * Holds the known permission strings and each role's defaults, and works out which rights an agent
 * has. A list stored for the agent replaces the defaults completely; the defaults apply only while
 * no row exists. Lists are kept as JSON arrays of strings, read and written through one pair of
 * functions. Because stored lists do not follow changes to the defaults, initDefaultPermissions
 * adds newly introduced strings to them and records in app_settings which defaults have been
 * merged.
 */
#include "auth/permissions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "db/acquire.h"
#include "db/database.h"
#include "core/log.h"

namespace dravo::auth {

// Also the default list of the privileged roles, so a string added here is new for managers and
// administrators too, and initDefaultPermissions merges it into their stored lists. The list is
// built at the first call and lives until the program ends, so the reference may be kept.
const std::vector<std::string>& AllPermissions() {
    static const std::vector<std::string> all = {
        "tab:map",          "tab:properties",       "tab:customers",       "tab:contracts",
        "tab:accounting",   "tab:agents",           "tab:settings",        "tab:log",
        "tab:sms",          "tab:support",          "property:create",     "property:read",
        "property:edit",    "property:delete",      "customer:create",     "customer:read",
        "customer:edit",    "customer:delete",      "type:create",         "type:read",
        "type:edit",        "type:delete",          "agent:create",        "agent:read",
        "agent:edit",       "agent:delete",         "contract:create",     "contract:read",
        "contract:edit",    "contract:delete",      "accounting:create",   "accounting:read",
        "accounting:edit",  "accounting:delete",    "bank_account:create", "bank_account:read",
        "bank_account:edit", "bank_account:delete", "zones:read",          "zones:manage",
        "invoice_payment:create", "invoice_payment:read", "invoice_payment:delete", "activity_log:read",
        "activity:revert",  "settings:read",        "settings:edit",       "sms:read",
        "sms:send",         "sms:settings",         "admin:manage_agents", "admin:manage_permissions",
        "archive:run",      "visit:read",           "visit:create",        "visit:edit",
        "visit:delete",     "admin:manage_backups",
    };
    return all;
}

// A role that is neither privileged nor "secretary" gets the agent list, including an empty or
// unknown one.
const std::vector<std::string>& DefaultPermissions(std::string_view role) {
    static const std::vector<std::string> agent = {
        "tab:map",        "tab:properties",  "tab:customers", "tab:contracts",   "tab:log",
        "property:create", "property:read",  "property:edit", "customer:create", "customer:read",
        "customer:edit",  "type:read",       "contract:create", "contract:read", "activity_log:read",
        "settings:read",  "tab:sms",         "sms:read",      "sms:send",        "tab:support",
        "zones:read",     "visit:read",      "visit:create",  "visit:edit",      "visit:delete",
    };
    static const std::vector<std::string> secretary = {
        "tab:map",         "tab:properties", "tab:customers", "tab:contracts", "tab:log",
        "property:read",   "customer:create", "customer:read", "customer:edit", "type:read",
        "contract:create", "contract:read",  "activity_log:read", "tab:sms",    "sms:read",
        "tab:support",     "zones:read",
    };
    if (isPrivilegedRole(role)) return AllPermissions();
    if (role == "secretary") return secretary;
    return agent;
}

// The comparison is exact: "Admin" is not privileged.
bool isPrivilegedRole(std::string_view role) { return role == "manager" || role == "admin"; }

// The last argument of parse turns exceptions off, so bad JSON shows up as a discarded value. If
// the text is not an array, out is untouched; if an element is not a string, out keeps the
// elements before it. Callers must therefore not use out after false without resetting it.
bool parsePermissionArray(std::string_view json, std::vector<std::string>& out) {
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return false;
    out.clear();
    for (const auto& v : j) {
        if (!v.is_string()) return false;
        out.push_back(v.get<std::string>());
    }
    return true;
}

std::string encodePermissionArray(const std::vector<std::string>& perms) { return nlohmann::json(perms).dump(); }

// Looks for a stored list first and for the role only when there is none. A stored [] is a real
// list and means no rights, not the defaults.
PermissionList effectivePermissions(db::Database& database, int64_t agentId) {
    PermissionList result;
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return {false, err, {}};
    db::Statement st(*conn, "SELECT permissions FROM agent_permissions WHERE agent_id=?");
    st.bind(1, agentId);
    if (st.step()) {
        // An unreadable list is reported as an error instead of falling back to the defaults,
        // which could grant rights that were taken from the agent.
        if (!parsePermissionArray(st.text(0), result.permissions)) return {false, "invalid stored permission list", {}};
        return result;
    }
    // step() also returns false on failure, so only a query that went well counts as having no
    // stored list.
    if (!st.ok()) return {false, st.error(), {}};
    db::Statement roleSt(*conn, "SELECT role FROM agents WHERE id=?");
    roleSt.bind(1, agentId);
    // Stays "agent" when no agent has this id, so such an id gets the agent defaults.
    std::string role = "agent";
    if (roleSt.step()) role = roleSt.text(0);
    else if (!roleSt.ok()) return {false, roleSt.error(), {}};
    result.permissions = DefaultPermissions(role);
    return result;
}

namespace {

// Which default list a role gets, by the name the merge record keeps it under.
std::string defaultListName(std::string_view role) {
    // These names are keys in the saved record. If one were renamed, its old entry would no longer
    // be found, and defaults added since then would pass for merged.
    if (isPrivilegedRole(role)) return "all";
    return role == "secretary" ? "secretary" : "agent";
}

// The record of merged defaults: list name -> strings. A database without one (a new office, or one from
// a version that merged every default at each start) counts as having merged today's lists already.
std::map<std::string, std::vector<std::string>> readMergedDefaults(db::Connection& conn) {
    std::map<std::string, std::vector<std::string>> merged;
    // Starting from today's lists means that whatever the record lacks counts as merged already,
    // so nothing is added for it.
    for (const char* role : {"manager", "secretary", "agent"}) merged[defaultListName(role)] = DefaultPermissions(role);
    db::Statement st(conn, "SELECT value FROM app_settings WHERE key = ?");
    st.bind(1, kMergedDefaultsKey);
    if (!st.step()) return merged;
    auto j = nlohmann::json::parse(st.text(0), nullptr, false);
    if (!j.is_object()) return merged;
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::vector<std::string> list;
        // Each entry is turned back into text so that the same string-array check applies. An
        // entry that fails it leaves today's list in place for that name.
        if (parsePermissionArray(it.value().dump(), list)) merged[it.key()] = std::move(list);
    }
    return merged;
}

bool contains(const std::vector<std::string>& list, const std::string& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

// Inserts the agent's row or overwrites it, so an agent has one list. It uses the caller's
// connection and so takes part in the transaction that replacePermissions opens on it.
db::Status storePermissionList(db::Connection& conn, int64_t agentId, const std::vector<std::string>& perms) {
    db::Statement st(conn,
                     "INSERT INTO agent_permissions (agent_id, permissions, updated_at) VALUES (?, ?, "
                     "datetime('now','localtime')) ON CONFLICT(agent_id) DO UPDATE SET "
                     "permissions=excluded.permissions, updated_at=excluded.updated_at");
    st.bindAll(agentId, encodePermissionArray(perms));
    return st.run();
}

// Gives each active agent without a stored list its role's defaults, and adds to the other lists
// only the defaults that are new since the last record. For example, if the record for "agent" has
// "sms:send" but not "visit:read", and an agent's list has neither, "visit:read" is added while
// "sms:send" stays out, since it was offered before and may have been removed on purpose.
void initDefaultPermissions(db::Database& database) {
    auto conn = db::acquireOrLog(database, "Failed to initialise default permissions");
    if (!conn) return;
    struct AgentRole {
        int64_t id;
        std::string role;
    };
    // The agents are read in full and the query ends with its block, before the loop below writes
    // on the same connection.
    std::vector<AgentRole> agents;
    {
        db::Statement st(*conn, "SELECT id, role FROM agents WHERE is_active = 1");
        while (st.step()) agents.push_back({st.i64(0), st.text(1)});
        if (!st.ok()) {
            log::error("Failed to list agents for default permissions", {{"error", st.error()}});
            return;
        }
    }
    auto merged = readMergedDefaults(*conn);
    bool mergeFailed = false;
    for (const auto& a : agents) {
        const auto& defaults = DefaultPermissions(a.role);
        db::Statement get(*conn, "SELECT permissions FROM agent_permissions WHERE agent_id=?");
        get.bind(1, a.id);
        if (!get.step()) {
            if (!get.ok()) continue;
            // A failed insert need not hold back the record: the agent still has no row, so the
            // next start gives it the full defaults again.
            db::Statement ins(*conn, "INSERT INTO agent_permissions (agent_id, permissions) VALUES (?, ?)");
            ins.bindAll(a.id, encodePermissionArray(defaults));
            if (ins.run()) log::info("Created default permissions for agent", {{"agent_id", a.id}, {"role", a.role}});
            else log::error("Failed to create default permissions", {{"agent_id", a.id}, {"error", ins.error()}});
            continue;
        }
        std::vector<std::string> stored;
        if (!parsePermissionArray(get.text(0), stored)) stored.clear();
        // readMergedDefaults fills all three list names, so this finds an existing entry. An empty
        // one would make every default look new and bring back rights that had been removed.
        const auto& before = merged[defaultListName(a.role)];
        bool added = false;
        for (const auto& p : defaults) {
            // Skips what was merged before and what the agent already holds, so no string is added
            // twice.
            if (contains(before, p) || contains(stored, p)) continue;
            stored.push_back(p);
            added = true;
        }
        // With nothing added there is no write, so updated_at keeps the time of the last real
        // change.
        if (!added) continue;
        db::Statement up(*conn,
                         "UPDATE agent_permissions SET permissions=?, updated_at=datetime('now','localtime') "
                         "WHERE agent_id=?");
        up.bindAll(encodePermissionArray(stored), a.id);
        if (up.run()) {
            log::info("Merged new permissions for agent", {{"agent_id", a.id}, {"role", a.role}});
        } else {
            mergeFailed = true;
            log::error("Failed to merge permissions", {{"agent_id", a.id}, {"error", up.error()}});
        }
    }
    // A merge that failed for some agent is tried again at the next start.
    if (mergeFailed) return;
    nlohmann::json record = nlohmann::json::object();
    for (const char* role : {"manager", "secretary", "agent"}) record[defaultListName(role)] = DefaultPermissions(role);
    // Saved after the merges, because a string in the record is not offered again. The WHERE
    // leaves the row and its updated_at alone when the text is the same, which works because
    // nlohmann::json keeps object keys sorted and so dumps equal lists alike.
    db::Statement save(*conn,
                       "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                       "value=excluded.value, updated_at=datetime('now','localtime') WHERE value != excluded.value");
    save.bindAll(kMergedDefaultsKey, record.dump());
    if (!save.run()) log::error("Failed to record merged default permissions", {{"error", save.error()}});
}

}  // namespace dravo::auth
