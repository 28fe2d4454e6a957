#pragma once
// Property types: GET /get_types, POST /add_type, POST /edit_types, POST /delete_type.
#include "core/request.h"

namespace dravo::properties {

httpd::RouteFunction getTypes, addType, editType, deleteType;

}  // namespace dravo::properties
