#include "auth/auth_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "auth/account_rules.h"
#include "auth/accounts.h"
#include "auth/middleware.h"
#include "auth/permissions.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/params.h"
#include "text/text.h"

namespace dravo::auth {
namespace {

using server::Outcome;

constexpr const char* kAgentNotFound = "agent not found";

// The archive keeps a copy of each agent for its own lists (names beside archived records). A login to the
// archive adds the copy when the archive has no agent of that user name, keeping the archive's contact
// fields for that id. The copy never holds a password: accounts are checked on the main database only.
db::Status mirrorToArchive(db::Database& main, db::Database& archive, const Account& a) {
    std::string err;
    auto ac = archive.acquire(&err);
    if (!ac) return db::Status::failure(err);
    auto present = db::queryOne(*ac, "SELECT 1 FROM agents WHERE username = ?", {a.username},
                                [](db::Statement&) { return true; });
    if (present.failed()) return db::Status::failure(present.error);
    if (present) return db::Status::success();
    auto mc = main.acquire(&err);
    if (!mc) return db::Status::failure(err);
    db::Statement src(*mc,
                      "SELECT created_at, updated_at, agency_share_percent, last_login FROM agents WHERE id = ?");
    src.bind(1, a.id);
    if (!src.step()) return db::Status::failure(src.ok() ? "agent vanished" : src.error());
    db::Statement ins(*ac,
                      "INSERT OR REPLACE INTO agents (id, first_name, last_name, phone, national_id, role, branch, "
                      "username, password, is_active, notes, created_at, updated_at, agency_share_percent, "
                      "last_login) SELECT ?1, ?2, ?3, COALESCE(k.phone, ''), k.national_id, ?4, "
                      "COALESCE(k.branch, ''), ?5, '', 1, COALESCE(k.notes, ''), ?6, ?7, ?8, ?9 FROM (SELECT 1) "
                      "LEFT JOIN agents k ON k.id = ?1");
    ins.bindAll(a.id, a.firstName, a.lastName, a.role, a.username, src.text(0), src.text(1), src.f64(2), src.text(3));
    return ins.run();
}

Outcome<std::vector<std::string>> storedPermissions(db::Database& main, int64_t agentId) {
    PermissionList list = effectivePermissions(main, agentId);
    if (!list.ok) return Outcome<std::vector<std::string>>::fail(500, list.error);
    return list.permissions;
}

// Replaces the agent's list within the actor's own rights; the previous list is the value.
Outcome<std::vector<std::string>> replacePermissions(db::Connection& conn, const Actor& actor, int64_t agentId,
                                                     const std::vector<std::string>& perms) {
    using Out = Outcome<std::vector<std::string>>;
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    auto target = accountById(conn, agentId);
    if (target.failed()) return Out::fail(500, target.error);
    if (!target) return Out::fail(404, kAgentNotFound);
    std::vector<std::string> before = DefaultPermissions(target.value.role);
    auto stored = db::queryOne(conn, "SELECT permissions FROM agent_permissions WHERE agent_id = ?", {agentId},
                               [](db::Statement& st) { return st.text(0); });
    if (stored.failed()) return Out::fail(500, stored.error);
    if (stored && !parsePermissionArray(stored.value, before)) before.clear();
    if (const char* refusal = refusePermissionWrite(actor, target.value.role, before, perms))
        return Out::fail(403, refusal);
    db::Statement st(conn,
                     "INSERT INTO agent_permissions (agent_id, permissions, updated_at) VALUES (?, ?, "
                     "datetime('now','localtime')) ON CONFLICT(agent_id) DO UPDATE SET "
                     "permissions=excluded.permissions, updated_at=excluded.updated_at");
    st.bindAll(agentId, encodePermissionArray(perms));
    if (db::Status s = st.run(); !s) return Out::fail(500, s.error);
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    return before;
}

}  // namespace

void login(httpd::Request& req, httpd::Response& res) {
    httpd::BodyReader body(req);
    std::string username, password, database;
    if (!body.parsed() || !body.text("username", username) || !body.text("password", password) ||
        !body.text("database", database))
        return httpd::sendError(res, 400, "invalid request");
    auto* ctx = req.ctx;
    bool useArchive = toLowerAscii(trim(database)) == "archive" && ctx->archive;

    auto account = checkCredentials(*ctx->main, ctx->loginThrottle, username, password, req.clientAddress());
    if (httpd::answerFailure(res, account)) return;
    const Account& a = account.value;
    if (useArchive) {
        if (db::Status s = mirrorToArchive(*ctx->main, *ctx->archive, a); !s)
            log::warn("Failed to copy agent to archive", {{"agent_id", a.id}, {"error", s.error}});
    }
    std::string dbName = useArchive ? "archive" : "main";
    std::string token = ctx->sessions.create(a.id, a.name(), a.role, dbName);
    if (token.empty()) {
        log::error("Random source failed while creating a session");
        return httpd::sendError(res, 500, "internal error");
    }
    if (auto conn = ctx->main->acquire()) {
        db::Statement st(*conn, "UPDATE agents SET last_login = datetime('now','localtime') WHERE id = ?");
        st.bind(1, a.id);
        if (!st.run()) log::warn("Failed to record last login", {{"error", st.error()}});
    }
    httpd::sendJson(res, nlohmann::json{{"token", token},
                                        {"agent_id", a.id},
                                        {"agent_name", a.name()},
                                        {"role", a.role},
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
    auto list = storedPermissions(*req.ctx->main, req.caller.agentId);
    if (httpd::answerFailure(res, list)) return;
    httpd::sendJson(res, nlohmann::json{{"permissions", list.value}});
}

void getAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!httpd::pathInt(req, res, "id", id, "invalid agent id", true)) return;
    auto list = storedPermissions(*req.ctx->main, id);
    if (httpd::answerFailure(res, list)) return;
    httpd::sendJson(res, nlohmann::json{{"permissions", list.value}});
}

void setAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!httpd::pathInt(req, res, "id", id, "invalid agent id", true)) return;
    httpd::BodyReader body(req);
    const nlohmann::json* list = body.parsed() ? body.array("permissions") : nullptr;
    if (!list) return httpd::sendError(res, 400, "invalid request");
    std::vector<std::string> perms;
    for (const auto& p : *list) {
        if (!p.is_string()) return httpd::sendError(res, 400, "invalid request");
        perms.push_back(p.get<std::string>());
    }
    Actor actor;
    if (!currentActor(req, res, actor)) return;
    std::string err;
    auto conn = req.ctx->main->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    auto before = replacePermissions(*conn, actor, id, perms);
    if (httpd::answerFailure(res, before)) return;
    activity::writeActivityLog(req, "update", "agent_permissions", std::to_string(id),
                               nlohmann::json{{"permissions", before.value}}, nlohmann::json{{"permissions", perms}});
    httpd::sendStatusOk(res);
}

}  // namespace dravo::auth
