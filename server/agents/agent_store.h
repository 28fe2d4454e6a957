#pragma once
// Creating, changing and deleting accounts, each in one transaction, under the account-management rules
// (auth/account_rules.h). Passwords are stored in their salted slow form and never come back out.
#include <cstdint>

#include "agents/agent_record.h"
#include "auth/account_rules.h"
#include "core/outcome.h"
#include "db/database.h"
#include "db/query_one.h"

namespace dravo::agents {

server::Outcome<Agent> insertAgent(db::Connection& conn, const auth::Actor& actor, const AgentInput& in);

struct AgentChange {
    Agent before, after;
    bool passwordChanged = false;
};
server::Outcome<AgentChange> changeAgent(db::Connection& conn, const auth::Actor& actor, int64_t id,
                                         const AgentInput& in);

// The deleted record is the value.
server::Outcome<Agent> removeAgent(db::Connection& conn, const auth::Actor& actor, int64_t id);

db::One<Agent> loadAgent(db::Connection& conn, int64_t id);

}  // namespace dravo::agents
