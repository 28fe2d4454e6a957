#pragma once
// Zones under /api/zones: list (GET), create (POST), update (PUT :id), remove (DELETE :id) and the point
// lookup (GET /api/zones/lookup).
#include "core/request.h"

namespace dravo::zones {

httpd::RouteFunction list, create, update, remove, lookup;

}  // namespace dravo::zones
