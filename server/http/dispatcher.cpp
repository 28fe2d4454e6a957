/*
 * Takes one request through a chain of early returns, in which the first step that answers ends
 * the run. The route is matched once near the top, and a null `route` is carried along to tell the
 * later steps that no handler exists. Moving a step changes which requests reach authentication.
 */
#include "http/dispatcher.h"

#include "app/context.h"
#include "auth/middleware.h"
#include "http/json.h"
#include "http/static_files.h"
#include "text/text.h"
#include "web/web_ui.h"

namespace dravo::httpd {

bool Dispatcher::serveUploads(Request& req, Response& res) const {
    struct Mount {
        std::string_view prefix;
        const char* dir;
    };
    static constexpr Mount mounts[] = {{"/uploads/", "uploads"}, {"/uploads_archive/", "uploads_archive"}};
    for (const auto& m : mounts) {
        if (!startsWith(req.path, m.prefix)) continue;
        std::string file = safeFileBelow(ctx_.file(m.dir), std::string_view(req.path).substr(m.prefix.size()));
        // A path below a mount is answered here even when the file is missing, so it gets a 404
        // and does not fall through to the web UI.
        if (file.empty() || !sendFile(res, file)) sendError(res, 404, "not found");
        return true;
    }
    return false;
}

void Dispatcher::handle(Request& req, Response& res) const {
    req.ctx = &ctx_;
    if (req.method == Method::Options) {
        res.empty(204);
        return;
    }
    const Route* route = router_.match(req.method, req.path, req.pathParams);
    if (route && route->access == Access::Open) {
        auth::getDB(req);
        route->handler(req, res);
        return;
    }
    if (req.method == Method::Get && serveUploads(req, res)) return;
    if (ctx_.webEnabled && req.method == Method::Get && !route) {
        if (req.path == "/web-config") {
            web::webConfig(req, res);
            return;
        }
        if (!auth::isWebAPIReserved(req.path) || req.path.find("..") != std::string::npos) {
            web::serveWebPath(req, res);
            return;
        }
    }
    if (!route && auth::isSkipAuthPath(req.path)) {
        sendError(res, 404, "not found");
        return;
    }
    if (!auth::AuthMiddleware(req, res)) return;
    // Tested after authentication, so a caller who fails to log in gets that answer for an unknown
    // path, not a 404.
    if (!route) {
        sendError(res, 404, "not found");
        return;
    }
    if (!route->permission.empty() && !auth::requirePermission(req, res, route->permission)) return;
    if (route->readOnlyGuard && !auth::requireActiveDatabase(req, res)) return;
    route->handler(req, res);
}


}  // namespace dravo::httpd
