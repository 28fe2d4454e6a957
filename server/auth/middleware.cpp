/*
 * Turns a bearer token into a caller and a database, then guards what that caller may do.
 * AuthMiddleware must run first, because the guards read the role, agent id and archive flag that
 * it leaves in the request. The account is read again for each request, so the session supplies
 * only the agent's id and the database chosen at login. Rights are looked up on the main database,
 * whichever one the request reads.
 */
#include "auth/middleware.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "auth/accounts.h"
#include "auth/permissions.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "db/database.h"
#include "text/text.h"

namespace dravo::auth {

constexpr const char* kNoRight = "شما دسترسی به این عملیات را ندارید";

void getDB(httpd::Request& req) {
    auto* ctx = req.ctx;
    bool wantsArchive = req.caller.database == "archive" || req.header("X-Database") == "archive" ||
                        req.query("db") == "archive";
    // Records the wish, not the outcome: with no archive open, req.db falls back to the main
    // database but requireActiveDatabase still refuses the request.
    req.targetsArchive = wantsArchive;
    if (wantsArchive && ctx->archive) req.db = ctx->archive.get();
    else if (ctx->main) req.db = ctx->main.get();
    else req.db = ctx->archive.get();
}

std::string bearerToken(const httpd::Request& req) {
    std::string h = req.header("Authorization");
    // "Bearer " is 7 characters long, so "Bearer abc" gives "abc". The match is exact, including
    // case and the space.
    return startsWith(h, "Bearer ") ? h.substr(7) : std::string();
}

bool AuthMiddleware(httpd::Request& req, httpd::Response& res) {
    // bearerToken returns "" both for a missing scheme and for an empty token, so the header
    // itself is tested to answer the first with "unauthorized".
    if (!startsWith(req.header("Authorization"), "Bearer ")) {
        httpd::sendError(res, 401, "unauthorized");
        return false;
    }
    std::string token = bearerToken(req);
    AuthSession session;
    switch (req.ctx->sessions.touch(token, session)) {
        case Lookup::Invalid: httpd::sendError(res, 401, "invalid token"); return false;
        case Lookup::Expired: httpd::sendError(res, 401, "token expired"); return false;
        case Lookup::Found: break;
    }
    std::string err;
    auto conn = req.ctx->main ? req.ctx->main->acquire(&err) : db::PooledConnection();
    // A missing connection is turned into a lookup error and gives a 500. If it passed for an
    // unknown account, the branch below would end the session because of a database outage.
    auto account = conn ? accountById(*conn, session.AgentID) : db::One<Account>{db::Found::Error, {}, err};
    if (account.failed()) {
        log::error("Account lookup failed", {{"agent_id", session.AgentID}, {"error", account.error}});
        httpd::sendError(res, 500, "internal error");
        return false;
    }
    if (!account || !account.value.active) {
        req.ctx->sessions.remove(token);
        httpd::sendError(res, 401, "invalid token");
        return false;
    }
    // Name and role come from the row just read, so a change of role takes effect at the agent's
    // next request without a new login.
    req.caller.agentId = account.value.id;
    req.caller.agentName = account.value.name();
    req.caller.role = account.value.role;
    req.caller.database = session.Database.empty() ? "main" : session.Database;
    // getDB reads req.caller.database, so it must follow the assignment above.
    getDB(req);
    return true;
}

bool requireActiveDatabase(const httpd::Request& req, httpd::Response& res) {
    if (!req.targetsArchive) return true;
    httpd::sendJson(res,
                    nlohmann::json{{"error", "این عملیات در حالت بایگانی غیرفعال است"}, {"code", "archive_read_only"}},
                    403);
    return false;
}

bool requirePermission(const httpd::Request& req, httpd::Response& res, std::string_view permission) {
    if (isPrivilegedRole(req.caller.role)) return true;
    if (req.ctx->main) {
        PermissionList list = effectivePermissions(*req.ctx->main, req.caller.agentId);
        // A failed lookup grants nothing: it is logged and falls through to the 403.
        if (!list.ok) log::error("Permission lookup failed", {{"agent_id", req.caller.agentId}, {"error", list.error}});
        if (list.ok && std::find(list.permissions.begin(), list.permissions.end(), permission) != list.permissions.end())
            return true;
    }
    httpd::sendError(res, 403, kNoRight);
    return false;
}

// Privileged roles return with an empty list, which the account rules ignore for them. Unlike
// requirePermission, a failed lookup answers 500 here, because the rules need the real list to
// compare against.
bool currentActor(const httpd::Request& req, httpd::Response& res, Actor& out) {
    out = {req.caller.agentId, req.caller.role, {}};
    if (isPrivilegedRole(out.role)) return true;
    PermissionList list = effectivePermissions(*req.ctx->main, req.caller.agentId);
    if (!list.ok) {
        log::error("Permission lookup failed", {{"agent_id", req.caller.agentId}, {"error", list.error}});
        httpd::sendError(res, 500, "internal error");
        return false;
    }
    out.permissions = std::move(list.permissions);
    return true;
}

}  // namespace dravo::auth
