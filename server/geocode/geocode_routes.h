#pragma once
// GET /api/geocode/search, /cities, /reverse and /status.
#include "core/request.h"

namespace dravo::geocode {

void search(httpd::Request& req, httpd::Response& res);
void cities(httpd::Request& req, httpd::Response& res);
void reverse(httpd::Request& req, httpd::Response& res);
void status(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::geocode
