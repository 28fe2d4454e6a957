#pragma once
// Authentication, database selection and the two guards that run before a handler.
#include <string_view>

#include "core/request.h"

namespace dravo::auth {


// Checks the bearer token and fills req.caller, req.db and req.targetsArchive. False after answering 401.
bool AuthMiddleware(httpd::Request& req, httpd::Response& res);
// The request's database: the archive when the session, X-Database or ?db= say so and it is open.
void getDB(httpd::Request& req);
// False after answering 403 when the request targets the archive.
bool requireActiveDatabase(const httpd::Request& req, httpd::Response& res);
// False after answering 403 when the caller lacks the permission.
bool requirePermission(const httpd::Request& req, httpd::Response& res, std::string_view permission);

}  // namespace dravo::auth
