#pragma once
// Property types: GET /get_types, POST /add_type, POST /edit_types, POST /delete_type.
#include "core/request.h"

namespace dravo::properties {

void getTypes(httpd::Request& req, httpd::Response& res);
void addType(httpd::Request& req, httpd::Response& res);
void editType(httpd::Request& req, httpd::Response& res);
void deleteType(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::properties
