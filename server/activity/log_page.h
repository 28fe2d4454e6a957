#pragma once
// One page of the activity log, newest entry first.
#include <cstdint>
#include <string>
#include <vector>

#include "activity_log/activity_log.h"
#include "core/outcome.h"
#include "db/database.h"
#include "db/list_query.h"

namespace dravo::activity {

struct LogPage {
    std::vector<LogEntry> entries;
    int64_t total = 0;
};

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page);

// The same page with its entries as JSON text (an array, "[]" when empty), the bytes the entries' record
// description writes.
struct LogPageText {
    std::string entries;
    int64_t total = 0;
};
server::Outcome<LogPageText> readLogPageJson(db::Connection& conn, const db::PageParams& page);

}  // namespace dravo::activity
