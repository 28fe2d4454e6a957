#pragma once
// POST /create, POST /edit, POST /delete: property rows with their ownership rule, activity rows and the
// website and cloud sync requests.
#include "core/request.h"

namespace dravo::properties {

void create(httpd::Request& req, httpd::Response& res);
void edit(httpd::Request& req, httpd::Response& res);
void remove(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::properties
