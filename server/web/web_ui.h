#pragma once
// Serving the built web UI from the server itself (the "web" flag).
#include <string>
#include <string_view>

#include "core/request.h"

namespace dravo::web {

// Prefixes that belong to the API and are never answered with the web UI.
bool isWebAPIReserved(std::string_view path);

// Chooses the web UI directory: the flag, DRAVO_WEB_PATH, or a search upwards from the base directory.
// Empty when nothing was found.
std::string resolveWebDir(const std::string& flagPath, const std::string& basePath);

// GET /web-config
void webConfig(httpd::Request& req, httpd::Response& res);
// Any unmatched GET while the web UI is served: files, the API's reserved prefixes, or index.html.
void serveWebPath(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::web
