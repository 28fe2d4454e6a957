#pragma once
// GET /properties/get (one property by its coordinates) and GET /properties/divar-imported.
#include "core/request.h"

namespace dravo::properties {

void getOne(httpd::Request& req, httpd::Response& res);
void divarImported(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::properties
