#pragma once
// One page of the activity log, newest entry first.
#include <cstdint>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "db/database.h"
#include "db/list_query.h"

namespace dravo::activity {

struct LogEntry {
    int64_t id = 0;
    int64_t agentId = 0;
    std::string agentName, action, entityType, entityId, oldValues, newValues, createdAt;
    int64_t reverted = 0;
};

struct LogPage {
    std::vector<LogEntry> entries;
    int64_t total = 0;
};

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page);

}  // namespace dravo::activity
