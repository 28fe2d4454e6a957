#pragma once
// Agent (staff and user account) routes. Passwords are stored salted and slow-hashed and never sent.
#include "core/request.h"

namespace dravo::agents {

void createAgent(httpd::Request& req, httpd::Response& res);  // POST /create_agent
void updateAgent(httpd::Request& req, httpd::Response& res);  // POST /update_agent/:id
void deleteAgent(httpd::Request& req, httpd::Response& res);  // DELETE /delete_agent/:id
void listAgents(httpd::Request& req, httpd::Response& res);   // GET /get_all_agents
void getAgent(httpd::Request& req, httpd::Response& res);     // GET /get_agent/:id

}  // namespace dravo::agents
