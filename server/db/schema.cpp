/*
 * Runs the statements of schema::freshOrder() one after another on a new office database, and
 * creates the single table of the map tile cache.
 */
#include "db/schema.h"

#include "db/schema_defs.h"
#include "core/log.h"

namespace dravo::db {

void createDatabaseSchemaOn(Connection& conn) {
    for (const auto& step : schema::freshOrder()) {
        // A step carries either a table or an index; table is null for an index.
        std::string sql = step.table ? schema::createTableSql(*step.table) : std::string(step.index->sql);
        Status s = conn.exec(sql);
        if (!s) log::error("fresh schema statement failed", {{"statement", step.name()}, {"error", s.error}});
    }
}

void createTileCacheSchema(Database& tiles) {
    auto conn = tiles.acquire();
    if (!conn) return;
    Status s = conn->exec(
        "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, layer TEXT, "
        "tile_data BLOB, PRIMARY KEY (zoom_level, tile_column, tile_row, layer))");
    if (!s) log::error("Failed to create tile cache table", {{"error", s.error}});
}

}  // namespace dravo::db
