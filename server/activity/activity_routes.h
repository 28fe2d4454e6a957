#pragma once
// GET /activity_log (paged, newest first) and POST /revert_activity/:id. Both work on the main database,
// where the log screen reads its entries.
#include "core/request.h"

namespace dravo::activity {

void listLog(httpd::Request& req, httpd::Response& res);
void revert(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::activity
