#pragma once
// Authentication, database selection and the two guards that run before a handler.
#include <string_view>

#include "auth/account_rules.h"
#include "core/request.h"

namespace dravo::auth {

// Checks the bearer token, then the account behind it on the main database (a deactivated or deleted
// account ends the session there), and fills req.caller with the account's current name and role,
// req.db and req.targetsArchive. False after answering.
bool AuthMiddleware(httpd::Request& req, httpd::Response& res);
// The request's database: the archive when the session, X-Database or ?db= say so and it is open. It
// chooses the business data only; identity and rights always come from the main database.
void getDB(httpd::Request& req);
// False after answering 403 when the request targets the archive.
bool requireActiveDatabase(const httpd::Request& req, httpd::Response& res);
// False after answering 403 when the caller lacks the permission.
bool requirePermission(const httpd::Request& req, httpd::Response& res, std::string_view permission);
// The caller with its effective rights, for the account-management rules. False after answering 500.
bool currentActor(const httpd::Request& req, httpd::Response& res, Actor& out);
// The bearer token of the request ("" when none).
std::string bearerToken(const httpd::Request& req);

}  // namespace dravo::auth
