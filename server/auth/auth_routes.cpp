/*
 * Handles login, logout and the reading and writing of permission lists. A login runs from the
 * request body through the credential check to a new session, with the archive's copy of the agent
 * made on the way when the session is for the archive. A permission change runs from the body
 * through the caller's own rights to a rule check and write in one transaction, and ends in the
 * activity log. Helpers return an Outcome or a Status, and the handlers turn failures into
 * answers.
 */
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
    // Any row with this user name ends the work, so a copy made earlier is not refreshed when the
    // name or role changes on the main database.
    auto present = db::queryOne(*ac, "SELECT 1 FROM agents WHERE username = ?", {a.username},
                                [](db::Statement&) { return true; });
    if (present.failed()) return db::Status::failure(present.error);
    if (present) return db::Status::success();
    auto mc = main.acquire(&err);
    if (!mc) return db::Status::failure(err);
    db::Statement src(*mc,
                      "SELECT created_at, updated_at, agency_share_percent, last_login FROM agents WHERE id = ?");
    src.bind(1, a.id);
    // step() is false both when no row matches and when the query fails; ok() tells the two apart.
    // No row means the account was deleted after the password check.
    if (!src.step()) return db::Status::failure(src.ok() ? "agent vanished" : src.error());
    // The one-row (SELECT 1) with a LEFT JOIN yields a row even when the archive has no agent with
    // this id. If it has one, phone, national_id, branch and notes are taken from the row about to
    // be replaced; otherwise the COALESCE fields become '' and national_id stays NULL.
    db::Statement ins(*ac,
                      "INSERT OR REPLACE INTO agents (id, first_name, last_name, phone, national_id, role, branch, "
                      "username, password, is_active, notes, created_at, updated_at, agency_share_percent, "
                      "last_login) SELECT ?1, ?2, ?3, COALESCE(k.phone, ''), k.national_id, ?4, "
                      "COALESCE(k.branch, ''), ?5, '', 1, COALESCE(k.notes, ''), ?6, ?7, ?8, ?9 FROM (SELECT 1) "
                      "LEFT JOIN agents k ON k.id = ?1");
    // The values go to ?1 through ?9 in this order; ?1, the id, serves both as the new row's id
    // and as the join key.
    ins.bindAll(a.id, a.firstName, a.lastName, a.role, a.username, src.text(0), src.text(1), src.f64(2), src.text(3));
    return ins.run();
}

// The value is the list stored for the agent or, without one, the defaults of its role; a failed
// lookup becomes a 500.
Outcome<std::vector<std::string>> storedPermissions(db::Database& main, int64_t agentId) {
    PermissionList list = effectivePermissions(main, agentId);
    if (!list.ok) return Outcome<std::vector<std::string>>::fail(500, list.error);
    return list.permissions;
}

// Replaces the agent's list within the actor's own rights; the previous list is the value.
Outcome<std::vector<std::string>> replacePermissions(db::Connection& conn, const Actor& actor, int64_t agentId,
                                                     const std::vector<std::string>& perms) {
    using Out = Outcome<std::vector<std::string>>;
    // The target's role, its old list, the rule check and the write share one transaction, so the
    // rule judges the same list that is replaced. Each early return leaves before the commit.
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    auto target = db::required(accountById(conn, agentId), kAgentNotFound);
    if (!target) return Out::failedAs(target);
    // An agent without a stored row works under its role's defaults, so these are the list being
    // replaced unless a row is found.
    std::vector<std::string> before = DefaultPermissions(target.value.role);
    auto stored = db::queryOne(conn, "SELECT permissions FROM agent_permissions WHERE agent_id = ?", {agentId},
                               [](db::Statement& st) { return st.text(0); });
    if (stored.failed()) return Out::fail(500, stored.error);
    // A failed parse can leave the strings read so far: for ["sms:read", 5] before would hold
    // "sms:read". Clearing it makes an unreadable list count as no rights at all.
    if (stored && !parsePermissionArray(stored.value, before)) before.clear();
    if (const char* refusal = refusePermissionWrite(actor, target.value.role, before, perms))
        return Out::fail(403, refusal);
    if (db::Status s = storePermissionList(conn, agentId, perms); !s) return Out::fail(500, s.error);
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    return before;
}

struct LoginInput {
    std::string username, password, database;
};

// On false, in may be partly filled, so login answers 400 without using it.
bool readLogin(const httpd::Request& req, LoginInput& in) {
    httpd::BodyReader body(req);
    return body.parsed() && body.text("username", in.username) && body.text("password", in.password) &&
           body.text("database", in.database);
}

struct Session {
    Account account;
    std::string token, database;
};

// Checks the credentials and opens a session on the database the login names ("archive", else the main
// one); an archive session first gives the archive its copy of the agent.
Outcome<Session> openSession(server::ServerContext& ctx, const LoginInput& in, std::string_view address) {
    // The name is trimmed and lowercased first, so " Archive " selects the archive. Any other
    // name, or an archive that is not open, gives a session on the main database, and the login
    // answer reports which one was chosen.
    bool useArchive = toLowerAscii(trim(in.database)) == "archive" && ctx.archive;
    auto account = checkCredentials(*ctx.main, ctx.loginThrottle, in.username, in.password, address);
    if (!account) return Outcome<Session>::failedAs(account);
    const Account& a = account.value;
    if (useArchive) {
        // A failed copy is only logged. Accounts are checked on the main database, so the session
        // works without it, and the next archive login tries again.
        if (db::Status s = mirrorToArchive(*ctx.main, *ctx.archive, a); !s)
            log::warn("Failed to copy agent to archive", {{"agent_id", a.id}, {"error", s.error}});
    }
    std::string dbName = useArchive ? "archive" : "main";
    std::string token = ctx.sessions.create(a.id, a.name(), a.role, dbName);
    // An empty token is how a failed random source shows itself; no session may be handed out on
    // it.
    if (token.empty()) {
        log::error("Random source failed while creating a session");
        return Outcome<Session>::fail(500, "internal error");
    }
    // By now the session exists, so neither a missing connection nor a failed update of last_login
    // stops the login.
    if (auto conn = ctx.main->acquire()) {
        db::Statement st(*conn, "UPDATE agents SET last_login = datetime('now','localtime') WHERE id = ?");
        st.bind(1, a.id);
        if (!st.run()) log::warn("Failed to record last login", {{"error", st.error()}});
    }
    return Session{a, token, dbName};
}

// The list of the agent `agentId` as {"permissions": [...]}.
void sendPermissions(httpd::Request& req, httpd::Response& res, int64_t agentId) {
    auto list = storedPermissions(*req.ctx->main, agentId);
    // answerFailure returns true once it has sent the error, so the handler has nothing more to
    // send. The other handlers here rely on the same rule.
    if (httpd::answerFailure(res, list)) return;
    httpd::sendJson(res, nlohmann::json{{"permissions", list.value}});
}

// The body's "permissions": an array of strings.
bool readPermissionList(const httpd::Request& req, std::vector<std::string>& perms) {
    httpd::BodyReader body(req);
    const nlohmann::json* list = body.parsed() ? body.array("permissions") : nullptr;
    if (!list) return false;
    // One element that is not a string refuses the whole request: ["sms:read", 5] returns false
    // with "sms:read" already in perms, which the caller then drops. An empty array is accepted.
    for (const auto& p : *list) {
        if (!p.is_string()) return false;
        perms.push_back(p.get<std::string>());
    }
    return true;
}

}  // namespace

void login(httpd::Request& req, httpd::Response& res) {
    LoginInput in;
    if (!readLogin(req, in)) return httpd::sendError(res, 400, "invalid request");
    auto session = openSession(*req.ctx, in, req.clientAddress());
    if (httpd::answerFailure(res, session)) return;
    const Session& s = session.value;
    httpd::sendJson(res, nlohmann::json{{"token", s.token},
                                        {"agent_id", s.account.id},
                                        {"agent_name", s.account.name()},
                                        {"role", s.account.role},
                                        {"database", s.database}});
}

// Answers ok with or without a token, so a client can repeat a logout.
void logout(httpd::Request& req, httpd::Response& res) {
    std::string token = bearerToken(req);
    if (!token.empty()) req.ctx->sessions.remove(token);
    httpd::sendStatusOk(res);
}

// Reports what AuthMiddleware put into req.caller. The database is the session's own, not one
// picked for this request by X-Database or ?db=.
void me(httpd::Request& req, httpd::Response& res) {
    httpd::sendJson(res, nlohmann::json{{"agent_id", req.caller.agentId},
                                        {"agent_name", req.caller.agentName},
                                        {"role", req.caller.role},
                                        {"database", req.caller.database.empty() ? "main" : req.caller.database}});
}

void myPermissions(httpd::Request& req, httpd::Response& res) { sendPermissions(req, res, req.caller.agentId); }

void getAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    // pathInt sends the error answer itself when the id is unusable, so the handler just returns.
    if (!httpd::pathInt(req, res, "id", id, "invalid agent id", true)) return;
    sendPermissions(req, res, id);
}

void setAgentPermissions(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!httpd::pathInt(req, res, "id", id, "invalid agent id", true)) return;
    std::vector<std::string> perms;
    if (!readPermissionList(req, perms)) return httpd::sendError(res, 400, "invalid request");
    Actor actor;
    // The caller's rights are read before this handler takes its own connection, because that
    // lookup acquires one from the same database.
    if (!currentActor(req, res, actor)) return;
    std::string err;
    auto conn = req.ctx->main->acquire(&err);
    if (!conn) return httpd::sendError(res, 500, err);
    auto before = replacePermissions(*conn, actor, id, perms);
    if (httpd::answerFailure(res, before)) return;
    // Logged only after the commit, with the old and the new list, so a refused or failed change
    // leaves no entry.
    activity::writeActivityLog(req, "update", "agent_permissions", std::to_string(id),
                               nlohmann::json{{"permissions", before.value}}, nlohmann::json{{"permissions", perms}});
    httpd::sendStatusOk(res);
}

}  // namespace dravo::auth
