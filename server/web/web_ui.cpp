/*
 * Answers web UI requests from a directory on disk and reports a few settings to the page.
 * resolveWebDir looks for a build directory containing index.html; serveWebPath reads the
 * directory in use from the request's context and sends files from it. Paths that belong to the
 * API get a 404 there, while other unknown paths get index.html, so the page can do its own
 * routing.
 */
#include "web/web_ui.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "core/context.h"
#include "core/json.h"
#include "http/static_files.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::web {
namespace {

bool isFile(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Drops the last path segment: "/srv/app/" gives "/srv", "/srv" gives "/", and "/" gives "", which
// ends the upward search.
std::string parentOf(const std::string& dir) {
    if (dir == "/" || dir.empty()) return {};
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    auto pos = d.rfind('/');
    if (pos == std::string::npos) return {};
    if (pos == 0) return "/";
    return d.substr(0, pos);
}

}  // namespace

bool isWebAPIReserved(std::string_view path) {
    static constexpr std::array<std::string_view, 20> reserved = {
        "/api/",     "/login",    "/health",          "/ping",   "/map/",   "/get_",      "/create",
        "/edit",     "/delete",   "/add_type",        "/logout", "/me",     "/activity_log", "/revert_",
        "/match_",   "/log",      "/uploads/",        "/uploads_archive", "/agents/", "/my-permissions"};
    // Plain prefix test, not whole segments: "/log" also matches "/login" and "/logs/today".
    for (auto p : reserved)
        if (startsWith(path, p)) return true;
    return false;
}

std::string resolveWebDir(const std::string& flagPath, const std::string& basePath) {
    if (!flagPath.empty()) return flagPath;
    const char* env = std::getenv("DRAVO_WEB_PATH");
    if (env && *env) return env;
    static const char* candidates[] = {"dist", "web", "frontend/dist", "dravo-frontend-v3/frontend/dist",
                                       "dravo-frontend/frontend/dist", "../dravo-frontend-v3/frontend/dist"};
    std::string dir = basePath;
    char resolved[4096];
    // An absolute path lets the search climb; a relative name without "/" would have no parent and
    // stop it after one directory.
    if (realpath(dir.c_str(), resolved)) dir = resolved;
    while (!dir.empty()) {
        for (const char* c : candidates) {
            // At the root the directory's own "/" is left out, giving "/dist" rather than
            // "//dist".
            std::string candidate = (dir == "/" ? "" : dir) + "/" + c;
            if (isFile(candidate + "/index.html")) return candidate;
        }
        dir = parentOf(dir);
    }
    return {};
}

void webConfig(httpd::Request& req, httpd::Response& res) {
    auto& db = *req.ctx->main;
    httpd::sendJson(res, nlohmann::json{{"web", true},
                                       {"app", "dravo"},
                                       {"default_city_lat", settings::getSetting(db, "default_city_lat")},
                                       {"default_city_lng", settings::getSetting(db, "default_city_lng")}});
}

void serveWebPath(httpd::Request& req, httpd::Response& res) {
    const std::string& root = req.ctx->webDir;
    const std::string& path = req.path;
    if (path == "/" || path.empty()) {
        if (!httpd::sendFile(res, root + "/index.html", "no-cache")) httpd::sendError(res, 404, "not found");
        return;
    }
    if (isWebAPIReserved(path) || path.find("..") != std::string::npos) {
        httpd::sendError(res, 404, "not found");
        return;
    }
    std::string file = httpd::safeFileBelow(root, path);
    if (!file.empty()) {
        // Files under "/assets/" may be cached for a year without asking again, so changed content
        // there needs a new name.
        bool immutable = startsWith(path, "/assets/");
        if (httpd::sendFile(res, file, immutable ? "public, max-age=31536000, immutable" : "no-cache")) return;
    }
    // Reached when no file matched or sending it failed.
    if (!httpd::sendFile(res, root + "/index.html", "no-cache")) httpd::sendError(res, 404, "not found");
}

}  // namespace dravo::web
