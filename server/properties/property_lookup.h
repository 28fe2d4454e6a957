#pragma once
// GET /properties/get (one property by its coordinates) and GET /properties/divar-imported.
#include "core/request.h"

namespace dravo::properties {

httpd::RouteFunction getOne, divarImported;

}  // namespace dravo::properties
