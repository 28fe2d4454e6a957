#include "db/schema.h"

#include "log/log.h"

namespace dravo::db {
namespace {

// The tables the server frame itself relies on; the full office schema grows from here.
const char* const kFrameTables[] = {
    R"(CREATE TABLE IF NOT EXISTS "melk" (
        "Type" TEXT NOT NULL, "metraj" TEXT, "dimension" TEXT, "address" TEXT, "price" REAL,
        "lat" REAL, "lng" REAL, "phone" TEXT, "desc" TEXT,
        "water" INTEGER DEFAULT 0, "gas" INTEGER DEFAULT 0, "electricity" INTEGER DEFAULT 0,
        "agent_id" INTEGER DEFAULT 0, "status" TEXT DEFAULT 'available', "customer_id" INTEGER DEFAULT 0,
        "sold_to_customer_id" INTEGER DEFAULT 0, "prepaid_price" REAL DEFAULT 0, "monthly_rent" REAL DEFAULT 0,
        "deal_type" TEXT DEFAULT 'sale', "publish_web" INTEGER DEFAULT 0,
        "divar_post_id" TEXT NOT NULL DEFAULT '', "share_cloud" INTEGER NOT NULL DEFAULT 1))",
    R"(CREATE TABLE IF NOT EXISTS "agents" (
        "id" INTEGER NOT NULL UNIQUE, "first_name" TEXT, "last_name" TEXT, "phone" TEXT,
        "national_id" TEXT UNIQUE, "role" TEXT DEFAULT 'agent', "branch" TEXT, "username" TEXT UNIQUE,
        "password" TEXT, "is_active" INTEGER DEFAULT 1, "notes" TEXT,
        "created_at" TEXT DEFAULT (datetime('now','localtime')), "updated_at" TEXT DEFAULT (datetime('now','localtime')),
        "agency_share_percent" REAL DEFAULT 0, "last_login" TEXT,
        PRIMARY KEY("id" AUTOINCREMENT)))",
    R"(CREATE TABLE IF NOT EXISTS "agent_permissions" (
        "agent_id" INTEGER NOT NULL UNIQUE, "permissions" TEXT NOT NULL DEFAULT '[]',
        "updated_at" TEXT DEFAULT (datetime('now','localtime')),
        PRIMARY KEY("agent_id"), FOREIGN KEY("agent_id") REFERENCES "agents"("id") ON DELETE CASCADE))",
    R"(CREATE TABLE IF NOT EXISTS "activity_log" (
        "id" INTEGER PRIMARY KEY AUTOINCREMENT, "agent_id" INTEGER NOT NULL, "agent_name" TEXT NOT NULL,
        "action" TEXT NOT NULL, "entity_type" TEXT NOT NULL, "entity_id" TEXT NOT NULL, "old_values" TEXT,
        "new_values" TEXT, "created_at" TEXT DEFAULT (datetime('now','localtime')), "reverted" INTEGER DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS "app_settings" (
        "key" TEXT NOT NULL UNIQUE, "value" TEXT NOT NULL DEFAULT '',
        "updated_at" TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("key")))",
};

void ensureFrameTables(Database& database) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) {
        log::error("Migration failed: ", {{"error", err}});
        return;
    }
    for (const char* sql : kFrameTables) {
        Status s = conn->exec(sql);
        if (!s) log::error("Migration failed: ", {{"error", s.error}});
    }
}

}  // namespace

void migrateMain(Database& database, bool fresh) {
    if (fresh) log::info("Creating database...");
    ensureFrameTables(database);
    database.forgetColumns();
}

void migrateArchive(Database& database, bool) {
    ensureFrameTables(database);
    database.forgetColumns();
}

void runDataRepairs(Database&, Database*) {}

void createTileCacheSchema(Database& tiles) {
    auto conn = tiles.acquire();
    if (!conn) return;
    Status s = conn->exec(
        "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, layer TEXT, "
        "tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row, layer))");
    if (!s) log::error("Failed to create tile cache table", {{"error", s.error}});
}

}  // namespace dravo::db
