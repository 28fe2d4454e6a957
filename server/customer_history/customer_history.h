#pragma once
// The customer history file: one answer with everything the office recorded about one customer.
#include "core/request.h"

namespace dravo::history {

void customerHistory(httpd::Request& req, httpd::Response& res);  // GET /api/customers/:id/history

}  // namespace dravo::history
