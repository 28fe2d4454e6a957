#include "properties/ownership.h"

#include <nlohmann/json.hpp>

#include "auth/permissions.h"
#include "core/json.h"

namespace dravo::properties {

bool mayActOn(const httpd::Caller& caller, int64_t recordAgentId) {
    if (auth::isPrivilegedRole(caller.role)) return true;
    return recordAgentId != 0 && recordAgentId == caller.agentId;
}

void sendForbidden(httpd::Response& res, std::string_view message) {
    httpd::sendJson(res, nlohmann::json{{"status", "forbidden"}, {"error", std::string(message)}}, 403);
}

}  // namespace dravo::properties
