#pragma once
// Undoing one activity log entry: a "create" deletes the row again, a "delete" inserts the logged old
// record again with its old id, an "update" writes the logged old values back.
#include <cstdint>
#include <string>

#include "db/database.h"

namespace dravo::activity {

struct Entry {
    int64_t id = 0;
    std::string action, entityType, entityId, oldValues, newValues;
    bool reverted = false;
};

// The message refusing to revert this entry at all, or nullptr.
const char* revertRefusal(const Entry& e);
// Can entries with this action be reverted at all?
bool isRevertibleAction(const std::string& action);

// Undoes `e` on `conn` (the caller holds the transaction). Failure text as the revert answer states it.
db::Status revertEntry(db::Database& database, db::Connection& conn, const Entry& e);

// When the entry's entity is a property: its coordinates (for the sync requests after a revert).
bool propertyCoordinates(const Entry& e, double& lat, double& lng);

}  // namespace dravo::activity
