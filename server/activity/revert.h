#pragma once
// Undoing one activity log entry: a "create" deletes the row again, a "delete" inserts the logged old
// record again with its old id, an "update" writes back the columns that update changed.
#include <cstdint>
#include <string>

#include "activity_log/activity_log.h"
#include "core/outcome.h"
#include "db/database.h"

namespace dravo::activity {

using Entry = LogEntry;

// The message refusing to revert this entry at all, or nullptr.
const char* revertRefusal(const Entry& e);

// Reverts entry `id` of the log on `database` (the main one) in one transaction on `conn`: reads the entry,
// refuses what cannot be undone, undoes it and marks it reverted. The entry on success. Refusals: 404 for
// an unknown entry, 400 for one already reverted or of an action that cannot be undone, 409 when the row
// has gone since or undoing it would contradict the books; 500 for a failure.
server::Outcome<Entry> revertActivity(db::Database& database, db::Connection& conn, int64_t id);

// When the entry's entity is a property: its coordinates (for the sync requests after a revert).
bool propertyCoordinates(const Entry& e, double& lat, double& lng);

}  // namespace dravo::activity
