#pragma once
#include "core/request.h"

namespace dravo::system {

// GET /api/update-check: asks the release feed whether a newer client exists. Always answers 200.
void updateCheck(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::system
