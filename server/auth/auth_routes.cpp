#include "auth/auth_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "auth/permissions.h"
#include "crypto/crypto.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"
#include "http/params.h"

namespace dravo::auth {
namespace {

constexpr const char* kBadLogin = "نام کاربری یا رمز عبور اشتباه است";

struct AgentLogin {
    int64_t id = 0;
    std::string firstName, lastName, role, username, password;
    int64_t isActive = 0;
};

enum class Found { Yes, No, Error };

Found findAgent(db::Database& database, const std::string& username, AgentLogin& out, std::string& err) {
    auto conn = database.acquire(&err);
    if (!conn) return Found::Error;
    db::Statement st(*conn,
                     "SELECT id, first_name, last_name, role, username, password, is_active FROM agents WHERE "
                     "username = ?");
    st.bind(1, username);
    if (st.step()) {
        out = {st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.i64(6)};
        return Found::Yes;
    }
    if (!st.ok()) {
        err = st.error();
        return Found::Error;
    }
    return Found::No;
}

// A main-database agent logging in to the archive for the first time is copied there with its permissions,
// keeping the archive's own contact fields for that id.
bool copyAgentToArchive(db::Database& main, db::Database& archive, int64_t agentId, std::string& err) {
    auto mc = main.acquire(&err);
    if (!mc) return false;
    auto ac = archive.acquire(&err);
    if (!ac) return false;

    db::Statement src(*mc,
                      "SELECT id, first_name, last_name, role, username, password, is_active, created_at, "
                      "updated_at, agency_share_percent, last_login FROM agents WHERE id = ?");
    src.bind(1, agentId);
    if (!src.step()) {
        err = src.ok() ? "agent vanished" : src.error();
        return false;
    }
    std::string phone, nationalId, branch, notes;
    {
        db::Statement keep(*ac, "SELECT phone, national_id, branch, notes FROM agents WHERE id = ?");
        keep.bind(1, agentId);
        if (keep.step()) {
            phone = keep.text(0);
            nationalId = keep.text(1);
            branch = keep.text(2);
            notes = keep.text(3);
        }
    }
    db::Transaction tx(*ac);
    if (!tx.ok()) {
        err = tx.error();
        return false;
    }
    db::Statement ins(*ac,
                      "INSERT OR REPLACE INTO agents (id, first_name, last_name, phone, national_id, role, branch, "
                      "username, password, is_active, notes, created_at, updated_at, agency_share_percent, "
                      "last_login) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bindAll(src.i64(0), src.text(1), src.text(2), phone, nationalId.empty() ? std::optional<std::string>()
                                                                               : std::optional<std::string>(nationalId),
                src.text(3), branch, src.text(4), src.text(5), src.i64(6), notes, src.text(7), src.text(8),
                src.f64(9), src.text(10));
    if (!ins.run()) {
        err = ins.error();
        return false;
    }
    db::Statement perms(*mc, "SELECT permissions FROM agent_permissions WHERE agent_id = ?");
    perms.bind(1, agentId);
    if (perms.step()) {
        db::Statement up(*ac,
                         "INSERT INTO agent_permissions (agent_id, permissions, updated_at) VALUES (?, ?, "
                         "datetime('now','localtime')) ON CONFLICT(agent_id) DO UPDATE SET "
                         "permissions=excluded.permissions, updated_at=excluded.updated_at");
        up.bindAll(agentId, perms.text(0));
        if (!up.run()) {
            err = up.error();
            return false;
        }
    } else {
        db::Statement ins2(*ac, "INSERT OR IGNORE INTO agent_permissions (agent_id, permissions) VALUES (?, ?)");
        ins2.bindAll(agentId, encodePermissionArray(DefaultPermissions(src.text(3))));
        if (!ins2.run()) {
            err = ins2.error();
            return false;
        }
    }
    db::Status c = tx.commit();
    if (!c) err = c.error;
    return c.ok;
}

std::string bearerToken(const httpd::Request& req) {
    std::string h = req.header("Authorization");
    return startsWith(h, "Bearer ") ? h.substr(7) : std::string();
}

}  // namespace

void login(httpd::Request& req, httpd::Response& res) {
    nlohmann::json body;
    if (!httpd::parseBody(req, res, body)) return;
    auto str = [&](const char* k) {
        return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : std::string();
    };
    for (const char* k : {"username", "password", "database"}) {
        if (body.contains(k) && !body[k].is_string() && !body[k].is_null()) {
            httpd::sendError(res, 400, "invalid request");
            return;
        }
    }
    std::string username = str("username");
    std::string password = str("password");
    auto* ctx = req.ctx;
    bool useArchive = toLowerAscii(trim(str("database"))) == "archive" && ctx->archive;
    db::Database& database = useArchive ? *ctx->archive : *ctx->main;

    AgentLogin agent;
    std::string err;
    Found found = findAgent(database, username, agent, err);
    if (found == Found::No && useArchive) {
        AgentLogin mainAgent;
        Found inMain = findAgent(*ctx->main, username, mainAgent, err);
        if (inMain == Found::Error) found = Found::Error;
        if (inMain == Found::Yes && mainAgent.isActive == 1 && mainAgent.password == sha256Hex(password)) {
            if (!copyAgentToArchive(*ctx->main, *ctx->archive, mainAgent.id, err)) {
                log::error("Failed to copy agent to archive", {{"agent_id", mainAgent.id}, {"error", err}});
                httpd::sendError(res, 500, "internal error");
                return;
            }
            found = findAgent(database, username, agent, err);
        }
    }
    if (found == Found::Error) {
        log::error("Login lookup failed", {{"error", err}});
        httpd::sendError(res, 500, "internal error");
        return;
    }
    if (found == Found::No) {
        httpd::sendError(res, 401, kBadLogin);
        return;
    }
    if (agent.isActive != 1) {
        httpd::sendError(res, 403, "حساب کاربری غیرفعال است");
        return;
    }
    if (agent.password != sha256Hex(password)) {
        httpd::sendError(res, 401, kBadLogin);
        return;
    }
    std::string dbName = useArchive ? "archive" : "main";
    std::string name = agent.firstName + " " + agent.lastName;
    std::string token = ctx->sessions.create(agent.id, name, agent.role, dbName);
    if (token.empty()) {
        log::error("Random source failed while creating a session");
        httpd::sendError(res, 500, "internal error");
        return;
    }
    if (auto conn = database.acquire()) {
        db::Statement st(*conn, "UPDATE agents SET last_login = datetime('now','localtime') WHERE id = ?");
        st.bind(1, agent.id);
        if (!st.run()) log::warn("Failed to record last login", {{"error", st.error()}});
    }
    httpd::sendJson(res, nlohmann::json{{"token", token},
                                       {"agent_id", agent.id},
                                       {"agent_name", name},
                                       {"role", agent.role},
                                       {"database", dbName}});
}

void logout(httpd::Request& req, httpd::Response& res) {
    std::string token = bearerToken(req);
    if (!token.empty()) req.ctx->sessions.remove(token);
    httpd::sendStatusOk(res);
}

void me(httpd::Request& req, httpd::Response& res) {
    httpd::sendJson(res, nlohmann::json{{"agent_id", req.caller.agentId},
                                       {"agent_name", req.caller.agentName},
                                       {"role", req.caller.role},
                                       {"database", req.caller.database.empty() ? "main" : req.caller.database}});
}

void myPermissions(httpd::Request& req, httpd::Response& res) {
    PermissionList list = effectivePermissions(*req.db, req.caller.agentId);
    if (!list.ok) {
        httpd::sendError(res, 500, list.error);
        return;
    }
    httpd::sendJson(res, nlohmann::json{{"permissions", list.permissions}});
}

namespace {
bool agentIdParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid agent id", true);
}
}  // namespace

void getAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!agentIdParam(req, res, id)) return;
    PermissionList list = effectivePermissions(*req.db, id);
    if (!list.ok) {
        httpd::sendError(res, 500, list.error);
        return;
    }
    httpd::sendJson(res, nlohmann::json{{"permissions", list.permissions}});
}

void setAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!agentIdParam(req, res, id)) return;
    nlohmann::json body;
    if (!httpd::parseBody(req, res, body)) return;
    if (!body.contains("permissions") || !body["permissions"].is_array()) {
        httpd::sendError(res, 400, "invalid request");
        return;
    }
    std::vector<std::string> perms;
    for (const auto& p : body["permissions"]) {
        if (!p.is_string()) {
            httpd::sendError(res, 400, "invalid request");
            return;
        }
        perms.push_back(p.get<std::string>());
    }
    PermissionList before = effectivePermissions(*req.db, id);
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) {
        httpd::sendError(res, 500, err);
        return;
    }
    db::Statement st(*conn,
                     "INSERT INTO agent_permissions (agent_id, permissions, updated_at) VALUES (?, ?, "
                     "datetime('now','localtime')) ON CONFLICT(agent_id) DO UPDATE SET "
                     "permissions=excluded.permissions, updated_at=excluded.updated_at");
    st.bindAll(id, encodePermissionArray(perms));
    if (!st.run()) {
        httpd::sendError(res, 500, st.error());
        return;
    }
    activity::writeActivityLog(req, "update", "agent_permissions", std::to_string(id),
                               nlohmann::json{{"permissions", before.permissions}},
                               nlohmann::json{{"permissions", perms}});
    httpd::sendStatusOk(res);
}

}  // namespace dravo::auth
