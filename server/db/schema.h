#pragma once
// Creating and upgrading the office databases at start.
#include "db/database.h"

namespace dravo::db {

// Every table and index of the office schema on one connection (a new main or archive file). Each
// statement runs on its own; a failing one is logged and the next one still runs.
void createDatabaseSchemaOn(Connection& conn);

// Brings the main database to the current schema; `fresh` when the file did not exist before. Safe to run
// on every start: a second run changes nothing.
void migrateMain(Database& db, bool fresh);
// The archive database gets the same tables and the same upgrades.
void migrateArchive(Database& db, bool fresh);
// One-time data repairs of the main database (customer phones, commission deal types), guarded by markers
// in app_settings; `archive` (may be null) is read for phones lost in the main file.
void runDataRepairs(Database& main, Database* archive);
// The map tile cache's table.
void createTileCacheSchema(Database& tiles);

}  // namespace dravo::db
