#pragma once
#include "http/router.h"

namespace dravo::server {

// Every route of the API, in one table.
httpd::Router buildRoutes();

}  // namespace dravo::server
