/*
 * Ties each Agent member to its JSON name and SQL expression, giving the list, the single read and
 * the change log one shape.
 */
#include "agents/agent_record.h"

namespace dravo::agents {

// COALESCE makes a NULL is_active or share read as 0.
const db::Record<Agent> kAgentRecord = {
    {"id", "$id", &Agent::id},
    {"first_name", "$first_name", &Agent::firstName},
    {"last_name", "$last_name", &Agent::lastName},
    {"phone", "$phone", &Agent::phone},
    {"national_id", "$national_id", &Agent::nationalId},
    {"role", "$role", &Agent::role},
    {"branch", "$branch", &Agent::branch},
    {"username", "$username", &Agent::username},
    {"is_active", "COALESCE($is_active,0)", &Agent::isActive},
    {"notes", "$notes", &Agent::notes},
    {"created_at", "$created_at", &Agent::createdAt},
    {"updated_at", "$updated_at", &Agent::updatedAt},
    {"agency_share_percent", "COALESCE($agency_share_percent,0)", &Agent::agencySharePercent, db::Send::Whole},
};

}  // namespace dravo::agents
