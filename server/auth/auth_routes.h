#pragma once
#include "core/request.h"

namespace dravo::auth {

void login(httpd::Request& req, httpd::Response& res);         // POST /login
void logout(httpd::Request& req, httpd::Response& res);        // POST /logout
void me(httpd::Request& req, httpd::Response& res);            // GET /me
void myPermissions(httpd::Request& req, httpd::Response& res); // GET /my-permissions
void getAgentPermissions(httpd::Request& req, httpd::Response& res);  // GET /agents/:id/permissions
void setAgentPermissions(httpd::Request& req, httpd::Response& res);  // POST /agents/:id/permissions

}  // namespace dravo::auth
