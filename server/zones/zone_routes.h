#pragma once
// Zones under /api/zones: list, create, update, delete and the point lookup.
#include "core/request.h"

namespace dravo::zones {

void list(httpd::Request& req, httpd::Response& res);
void create(httpd::Request& req, httpd::Response& res);
void update(httpd::Request& req, httpd::Response& res);
void remove(httpd::Request& req, httpd::Response& res);
void lookup(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::zones
