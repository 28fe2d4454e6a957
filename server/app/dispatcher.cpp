/*
 * Decides how each request is answered, in two stages that look up the same router. admit() judges
 * a request by its announced body size, and handle() then walks through its checks until one of
 * them answers or the route's handler runs. Both set the request's context before calling the
 * authentication code. A step that returns false has already filled the response, so the caller
 * must stop there.
 */
#include "app/dispatcher.h"

#include "auth/middleware.h"
#include "core/context.h"
#include "core/engine_errors.h"
#include "core/json.h"
#include "http/static_files.h"
#include "text/text.h"
#include "web/web_ui.h"

namespace dravo::server {

using httpd::Request;
using httpd::Response;
using httpd::sendError;

bool Dispatcher::serveUploads(Request& req, Response& res) const {
    struct Mount {
        std::string_view prefix;
        const char* dir;
    };
    // Each prefix ends in a slash, so "/uploads_archive/x" does not match "/uploads/" and the
    // order of the two does not matter.
    static constexpr Mount mounts[] = {{"/uploads/", "uploads"}, {"/uploads_archive/", "uploads_archive"}};
    for (const auto& m : mounts) {
        if (!startsWith(req.path, m.prefix)) continue;
        std::string file =
            httpd::safeFileBelow(ctx_.file(m.dir), std::string_view(req.path).substr(m.prefix.size()));
        if (file.empty() || !httpd::sendFile(res, file)) sendError(res, 404, "not found");
        // True means answered, even with the 404 above, so the caller must not go on.
        return true;
    }
    return false;
}

bool Dispatcher::admit(Request& req, Response& res, const httpd::BodyAnnouncement& body) const {
    if (body.chunked) {
        sendError(res, 411, "length required");
        return false;
    }
    if (body.length == 0 || req.method == httpd::Method::Options) return true;
    req.ctx = &ctx_;
    // Only needed for the call: handle() matches again and keeps the parameters in the request.
    std::vector<std::pair<std::string, std::string>> params;
    const httpd::Route* route = router_.match(req.method, req.path, params);
    // A path without a route gets the limit of open routes; its 404 is left to handle().
    uint64_t limit = route ? route->bodyLimit() : httpd::kOpenRouteBody;
    if (route && route->access == httpd::Access::Auth && body.length > httpd::kOpenRouteBody &&
        !auth::AuthMiddleware(req, res))
        return false;
    if (body.length > limit) {
        sendError(res, 413, "request body too large");
        return false;
    }
    return true;
}

void Dispatcher::handle(Request& req, Response& res) const {
    req.ctx = &ctx_;
    server::forgetEngineErrors();
    // Held for the whole request, so a restore can wait for running requests and hold new ones back.
    auto pass = ctx_.gate.enter();
    if (req.method == httpd::Method::Options) {
        res.empty(204);
        return;
    }
    const httpd::Route* route = router_.match(req.method, req.path, req.pathParams);
    if (route && route->access == httpd::Access::Open) {
        // Open routes skip AuthMiddleware, so getDB is called here before the handler.
        auth::getDB(req);
        route->handler(req, res);
        return;
    }
    if (req.method == httpd::Method::Get && serveUploads(req, res)) return;
    if (ctx_.webEnabled && req.method == httpd::Method::Get && !route) {
        if (req.path == "/web-config") {
            web::webConfig(req, res);
            return;
        }
        // A reserved path without ".." falls through to the checks below and ends there as a
        // refusal or a 404, not in the web UI.
        if (!web::isWebAPIReserved(req.path) || req.path.find("..") != std::string::npos) {
            web::serveWebPath(req, res);
            return;
        }
    }
    // A path of an open route under another method needs no token to learn that it is not there.
    if (!route && router_.openPath(req.path)) {
        sendError(res, 404, "not found");
        return;
    }
    // This comes before the 404 for unknown paths, so a caller without a valid token gets the
    // token refusal instead.
    if (!auth::AuthMiddleware(req, res)) return;
    if (!route) {
        sendError(res, 404, "not found");
        return;
    }
    // The permission is checked before the archive guard, so a caller lacking both is told about
    // the permission.
    if (!route->permission.empty() && !auth::requirePermission(req, res, route->permission)) return;
    if (route->readOnlyGuard && !auth::requireActiveDatabase(req, res)) return;
    route->handler(req, res);
}

}  // namespace dravo::server
