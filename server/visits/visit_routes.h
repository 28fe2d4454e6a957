/*
 * Declares the visit handlers, each of which takes the request and gives its answer through the
 * response.
 */
#pragma once
// GET/POST /api/visits, PUT/DELETE /api/visits/:id.
#include "core/request.h"

namespace dravo::visits {

void listVisits(httpd::Request& req, httpd::Response& res);
void createVisit(httpd::Request& req, httpd::Response& res);
void updateVisit(httpd::Request& req, httpd::Response& res);
void deleteVisit(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::visits
