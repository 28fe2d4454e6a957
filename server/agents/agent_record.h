#pragma once
// The agent record as every answer sends it (never with the password), and the write body.
#include <cstdint>
#include <optional>
#include <string>

#include "db/record.h"

namespace dravo::agents {

struct Agent {
    int64_t id = 0;
    std::string firstName, lastName, phone, nationalId, role, branch, username;
    int64_t isActive = 0;
    std::string notes, createdAt, updatedAt;
    double agencySharePercent = 0;
};
extern const db::Record<Agent> kAgentRecord;

// The write body. Members left out keep the stored value on update (a new agent gets the column defaults);
// an empty password on update leaves the stored one.
struct AgentInput {
    std::optional<std::string> firstName, lastName, phone, nationalId, role, branch, username, password, notes;
    std::optional<int64_t> isActive;
    std::optional<double> agencySharePercent;
};

}  // namespace dravo::agents
