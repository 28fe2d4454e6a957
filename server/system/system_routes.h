#pragma once
#include "core/request.h"

namespace dravo::system {

void health(httpd::Request& req, httpd::Response& res);            // GET /health
void ping(httpd::Request& req, httpd::Response& res);              // GET /ping
void serverLog(httpd::Request& req, httpd::Response& res);         // GET /log
void archiveDatabases(httpd::Request& req, httpd::Response& res);  // GET /api/archive/databases

// The last `lines` lines of a text file, oldest first; false with an error text when unreadable.
bool tailLines(const std::string& path, size_t lines, std::vector<std::string>& out, std::string& error);

}  // namespace dravo::system
