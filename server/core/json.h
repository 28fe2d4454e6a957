#pragma once
// JSON answers. Plain nlohmann::json objects come out with sorted keys (small status/error objects);
// ordered_json keeps the insertion order that record shapes require.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/request.h"

namespace dravo::httpd {

void sendJson(Response& res, const nlohmann::json& body, int status = 200);
void sendJson(Response& res, const nlohmann::ordered_json& body, int status = 200);
// {"error": message}
void sendError(Response& res, int status, std::string_view message);
void sendStatusOk(Response& res);  // {"status":"ok"}

// Decodes the request body as a JSON object; false (and a 400 {"error": invalidMessage} answer) when it
// is not one.
bool parseBody(const Request& req, Response& res, nlohmann::json& out,
               std::string_view invalidMessage = "invalid request");

}  // namespace dravo::httpd
