#pragma once
// Who may change a record that belongs to an agent: managers and admins any record, everybody else only
// records whose agent is exactly themselves (agent 0 is nobody's).
#include <cstdint>
#include <string_view>

#include "core/request.h"

namespace dravo::properties {

bool mayActOn(const httpd::Caller& caller, int64_t recordAgentId);
// 403 {"status":"forbidden","error": message}
void sendForbidden(httpd::Response& res, std::string_view message);

}  // namespace dravo::properties
