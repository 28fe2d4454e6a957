#include "auth/middleware.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/context.h"
#include "auth/permissions.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::auth {

void getDB(httpd::Request& req) {
    auto* ctx = req.ctx;
    bool wantsArchive = req.caller.database == "archive" || req.header("X-Database") == "archive" ||
                        req.query("db") == "archive";
    req.targetsArchive = wantsArchive;
    if (wantsArchive && ctx->archive) req.db = ctx->archive.get();
    else if (ctx->main) req.db = ctx->main.get();
    else req.db = ctx->archive.get();
}

bool AuthMiddleware(httpd::Request& req, httpd::Response& res) {
    std::string header = req.header("Authorization");
    if (!startsWith(header, "Bearer ")) {
        httpd::sendError(res, 401, "unauthorized");
        return false;
    }
    std::string token = header.substr(7);
    AuthSession session;
    switch (req.ctx->sessions.touch(token, session)) {
        case Lookup::Invalid: httpd::sendError(res, 401, "invalid token"); return false;
        case Lookup::Expired: httpd::sendError(res, 401, "token expired"); return false;
        case Lookup::Found: break;
    }
    req.caller.agentId = session.AgentID;
    req.caller.agentName = session.AgentName;
    req.caller.role = session.Role;
    req.caller.database = session.Database.empty() ? "main" : session.Database;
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
    if (req.db) {
        PermissionList list = effectivePermissions(*req.db, req.caller.agentId);
        if (!list.ok) log::error("Permission lookup failed", {{"agent_id", req.caller.agentId}, {"error", list.error}});
        if (list.ok && std::find(list.permissions.begin(), list.permissions.end(), permission) != list.permissions.end())
            return true;
    }
    httpd::sendError(res, 403, "شما دسترسی به این عملیات را ندارید");
    return false;
}

}  // namespace dravo::auth
