#pragma once
// Who may change a record that belongs to an agent: managers and admins any record, everybody else only
// records whose agent is exactly themselves (agent 0 is nobody's). A refusal is answered with
// httpd::sendForbidden (an outcome's 403 through httpd::answerRefusal).
#include <cstdint>

#include "core/request.h"

namespace dravo::properties {

bool mayActOn(const httpd::Caller& caller, int64_t recordAgentId);

}  // namespace dravo::properties
