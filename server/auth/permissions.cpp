#include "auth/permissions.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "db/database.h"
#include "core/log.h"

namespace dravo::auth {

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
        "archive:run",
    };
    return all;
}

const std::vector<std::string>& DefaultPermissions(std::string_view role) {
    static const std::vector<std::string> agent = {
        "tab:map",        "tab:properties",  "tab:customers", "tab:contracts",   "tab:log",
        "property:create", "property:read",  "property:edit", "customer:create", "customer:read",
        "customer:edit",  "type:read",       "contract:create", "contract:read", "activity_log:read",
        "settings:read",  "tab:sms",         "sms:read",      "sms:send",        "tab:support",
        "zones:read",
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

bool isPrivilegedRole(std::string_view role) { return role == "manager" || role == "admin"; }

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

PermissionList effectivePermissions(db::Database& database, int64_t agentId) {
    PermissionList result;
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return {false, err, {}};
    db::Statement st(*conn, "SELECT permissions FROM agent_permissions WHERE agent_id=?");
    st.bind(1, agentId);
    if (st.step()) {
        if (!parsePermissionArray(st.text(0), result.permissions)) return {false, "invalid stored permission list", {}};
        return result;
    }
    if (!st.ok()) return {false, st.error(), {}};
    db::Statement roleSt(*conn, "SELECT role FROM agents WHERE id=?");
    roleSt.bind(1, agentId);
    std::string role = "agent";
    if (roleSt.step()) role = roleSt.text(0);
    else if (!roleSt.ok()) return {false, roleSt.error(), {}};
    result.permissions = DefaultPermissions(role);
    return result;
}

void initDefaultPermissions(db::Database& database) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) {
        log::error("Failed to initialise default permissions", {{"error", err}});
        return;
    }
    struct AgentRole {
        int64_t id;
        std::string role;
    };
    std::vector<AgentRole> agents;
    {
        db::Statement st(*conn, "SELECT id, role FROM agents WHERE is_active = 1");
        while (st.step()) agents.push_back({st.i64(0), st.text(1)});
        if (!st.ok()) {
            log::error("Failed to list agents for default permissions", {{"error", st.error()}});
            return;
        }
    }
    for (const auto& a : agents) {
        const auto& defaults = DefaultPermissions(a.role);
        db::Statement get(*conn, "SELECT permissions FROM agent_permissions WHERE agent_id=?");
        get.bind(1, a.id);
        if (!get.step()) {
            if (!get.ok()) continue;
            db::Statement ins(*conn, "INSERT INTO agent_permissions (agent_id, permissions) VALUES (?, ?)");
            ins.bindAll(a.id, encodePermissionArray(defaults));
            if (ins.run()) log::info("Created default permissions for agent", {{"agent_id", a.id}, {"role", a.role}});
            else log::error("Failed to create default permissions", {{"agent_id", a.id}, {"error", ins.error()}});
            continue;
        }
        std::vector<std::string> stored;
        if (!parsePermissionArray(get.text(0), stored)) stored.clear();
        bool added = false;
        for (const auto& p : defaults) {
            if (std::find(stored.begin(), stored.end(), p) == stored.end()) {
                stored.push_back(p);
                added = true;
            }
        }
        if (!added) continue;
        db::Statement up(*conn,
                         "UPDATE agent_permissions SET permissions=?, updated_at=datetime('now','localtime') "
                         "WHERE agent_id=?");
        up.bindAll(encodePermissionArray(stored), a.id);
        if (up.run()) log::info("Merged new permissions for agent", {{"agent_id", a.id}, {"role", a.role}});
        else log::error("Failed to merge permissions", {{"agent_id", a.id}, {"error", up.error()}});
    }
}

}  // namespace dravo::auth
