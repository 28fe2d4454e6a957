#pragma once
// Map tiles (open routes) and the map cache's status and clearing.
#include "core/request.h"

namespace dravo::maps {

void tile(httpd::Request& req, httpd::Response& res);        // GET /map/:z/:x/:y.png
void streetTile(httpd::Request& req, httpd::Response& res);  // GET /map/street/:z/:x/:y.png
void mapStatus(httpd::Request& req, httpd::Response& res);   // GET /api/map/status
void cacheStatus(httpd::Request& req, httpd::Response& res); // GET /api/map-cache/status
void cacheClear(httpd::Request& req, httpd::Response& res);  // POST /api/map-cache/clear

}  // namespace dravo::maps
