#pragma once
// Small helpers shared by the start-up migration and the one-time repairs.
#include <string>
#include <string_view>

#include "db/database.h"

namespace dravo::db::migrate {

// Runs one statement; a failure is logged as "Migration failed: " with the error.
bool run(Connection& conn, std::string_view sql);
// "ALTER TABLE <table> ADD COLUMN <decl>"; an existing column ("duplicate column") is not an error, and a
// missing table is left to the table creation that follows.
void addColumn(Connection& conn, std::string_view table, std::string_view decl);
bool columnExists(Connection& conn, std::string_view table, std::string_view column);
// CREATE TABLE IF NOT EXISTS of the current shape; CREATE INDEX IF NOT EXISTS when its table exists.
void createTable(Connection& conn, const char* name);
void createIndex(Connection& conn, const char* name);

// Markers and other app_settings rows of this database ("" when missing).
std::string readSetting(Connection& conn, std::string_view key);
bool writeSetting(Connection& conn, std::string_view key, std::string_view value);
bool markerDone(Connection& conn, std::string_view marker);
void setMarker(Connection& conn, std::string_view marker);

// Rebuilds every table whose shape differs from the current one (missing columns, other column order,
// old NOT NULL/UNIQUE constraints, declared references), keeping every row and every index; true when it
// rebuilt one.
bool conformTables(Connection& conn);

// One-time repairs (each guarded by its marker in this database's app_settings).
void legacyCustomerBackfill(Connection& conn);
void commissionDealTypeRepair(Connection& conn);
void customerPhoneRepair(Connection& conn, Connection* archive);
void seedDefaultTemplates(Connection& conn);

}  // namespace dravo::db::migrate
