#pragma once
// Creating and upgrading the office databases at start.
#include "db/database.h"

namespace dravo::db {

// Brings the main database to the current schema; `fresh` when the file did not exist before.
void migrateMain(Database& db, bool fresh);
// The archive database gets the same tables.
void migrateArchive(Database& db, bool fresh);
// One-time data repairs, guarded by markers in app_settings (archive may be null).
void runDataRepairs(Database& main, Database* archive);
// The map tile cache's table.
void createTileCacheSchema(Database& tiles);

}  // namespace dravo::db
