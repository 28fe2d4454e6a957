#pragma once
// POST /create, POST /edit, POST /delete: property rows with their ownership rule, activity rows and the
// website and cloud sync requests.
#include "core/request.h"

namespace dravo::properties {

httpd::RouteFunction create, edit, remove;

}  // namespace dravo::properties
