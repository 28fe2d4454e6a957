#pragma once
// Borrowing a connection for work no caller waits on (start-up steps, log writers).
#include <string_view>

#include "db/database.h"

namespace dravo::db {

// A connection of `database`, or none after logging `failure` with the reason.
PooledConnection acquireOrLog(Database& database, std::string_view failure);

}  // namespace dravo::db
