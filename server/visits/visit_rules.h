#pragma once
// Planning, changing and removing visits: the checks every write passes (known listing, customer and agent,
// a real time, the fixed status and outcome words), whose visits a caller may touch, and the clash rule: an
// agent is never booked twice at overlapping times and a listing is never shown twice at once (cancelled
// visits hold no time).
#include <optional>
#include <string>

#include "core/outcome.h"
#include "db/database.h"
#include "visits/visit_record.h"

namespace dravo::visits {

// The members a write body carried; absent ones keep the stored (or default) value.
struct VisitInput {
    std::optional<double> lat, lng;
    std::optional<int64_t> customerId, agentId, duration;
    std::optional<std::string> start, status, notes, outcome;
};

// Who writes: managers and admins may touch every visit, everybody else only their own.
struct Actor {
    int64_t agentId = 0;
    bool privileged = false;
};

bool isStatus(const std::string& s);
bool isOutcome(const std::string& s);

server::Outcome<Visit> createVisit(db::Connection& conn, const VisitInput& in, const Actor& actor);
server::Outcome<server::Change<Visit>> updateVisit(db::Connection& conn, int64_t id, const VisitInput& in,
                                                   const Actor& actor);
server::Outcome<Visit> deleteVisit(db::Connection& conn, int64_t id, const Actor& actor);

// The clash a visit would cause (a Persian message naming it), or "" when there is none.
server::Outcome<std::string> findClash(db::Connection& conn, const Visit& v);

}  // namespace dravo::visits
