#pragma once
// Cloud listing service routes: status, sync, the network and Divar searches, Divar facets.
#include "core/request.h"

namespace dravo::cloud {

void status(httpd::Request& req, httpd::Response& res);       // GET /api/cloud/status
void syncNow(httpd::Request& req, httpd::Response& res);      // POST /api/cloud/sync
void search(httpd::Request& req, httpd::Response& res);       // GET /api/cloud/search
void divarSearch(httpd::Request& req, httpd::Response& res);  // GET /api/divar/search
void divarFacets(httpd::Request& req, httpd::Response& res);  // GET /api/divar/facets

}  // namespace dravo::cloud
