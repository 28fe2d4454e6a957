#pragma once
// The visit row as the server reads, writes and sends it: a showing of the listing at (lat, lng) to a
// customer by an agent, starting at local time "YYYY-MM-DD HH:MM:SS" and lasting `duration` minutes.
#include <cstdint>
#include <string>

#include "db/database.h"
#include "db/query_one.h"
#include "db/record.h"

namespace dravo::visits {

struct Visit {
    int64_t id = 0;
    double lat = 0, lng = 0;
    int64_t customerId = 0, agentId = 0;
    std::string start;
    int64_t duration = 30;
    std::string status = "planned", notes, outcome, createdAt, updatedAt;
};

// Over "visits" (any alias).
const db::Record<Visit>& visitTable();

db::One<Visit> loadVisit(db::Connection& conn, int64_t id);

}  // namespace dravo::visits
