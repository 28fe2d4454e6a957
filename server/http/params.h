#pragma once
// Reading the common parts of a request that every area needs, answering the error itself.
#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "core/request.h"

namespace dravo::httpd {

// Path parameter `name` as an integer (only above 0 when `positiveOnly`); false after answering
// 400 {"error": invalidMessage}.
bool pathInt(const Request& req, Response& res, std::string_view name, int64_t& out, std::string_view invalidMessage,
             bool positiveOnly = false);

// A connection to the request's database; empty after answering 500 with the error.
db::PooledConnection connectOr500(Request& req, Response& res);

}  // namespace dravo::httpd
