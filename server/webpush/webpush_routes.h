#pragma once
// Website publishing routes.
#include "core/request.h"

namespace dravo::webpush {

void status(httpd::Request& req, httpd::Response& res);       // GET /api/webpush/status
void putSettings(httpd::Request& req, httpd::Response& res);  // PUT /api/webpush/settings
void test(httpd::Request& req, httpd::Response& res);         // POST /api/webpush/test
void syncNow(httpd::Request& req, httpd::Response& res);      // POST /api/webpush/sync

}  // namespace dravo::webpush
