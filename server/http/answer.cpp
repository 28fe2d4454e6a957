/*
 * Builds the two-member JSON body of a 403 answer and sends it through sendJson.
 */
#include "http/answer.h"

#include <nlohmann/json.hpp>

namespace dravo::httpd {

void sendForbidden(Response& res, std::string_view message) {
    sendJson(res, nlohmann::json{{"status", "forbidden"}, {"error", std::string(message)}}, kForbidden);
}

}  // namespace dravo::httpd
