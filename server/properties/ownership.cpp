/*
 * Grants privileged roles first; otherwise the ids must match, and 0 is refused even if the
 * caller's agentId is 0.
 */
#include "properties/ownership.h"

#include "auth/permissions.h"

namespace dravo::properties {

bool mayActOn(const httpd::Caller& caller, int64_t recordAgentId) {
    if (auth::isPrivilegedRole(caller.role)) return true;
    return recordAgentId != 0 && recordAgentId == caller.agentId;
}

}  // namespace dravo::properties
