#pragma once
// Office settings kept as key/value rows of app_settings in the main database.
#include <string>
#include <string_view>

#include "db/database.h"
#include "core/request.h"

namespace dravo::settings {

// The stored value, or "" when the row is missing or unreadable.
std::string getSetting(db::Database& db, std::string_view key);
db::Status setSetting(db::Database& db, std::string_view key, std::string_view value);

// Typed reads with the read-side defaults of each key.
int64_t readIntOrZero(db::Database& db, std::string_view key);
bool readShowArchivedOnMap(db::Database& db);
std::string readMapLayer(db::Database& db);
std::string readMapProvider(db::Database& db);
int64_t readMapCacheMaxMB(db::Database& db);
bool readAutoBackupEnabled(db::Database& db);
int64_t readBackupRetention(db::Database& db);
int64_t readDefaultZoom(db::Database& db);

// GET /api/settings and PUT /api/settings
void getSettings(httpd::Request& req, httpd::Response& res);
void putSettings(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::settings
