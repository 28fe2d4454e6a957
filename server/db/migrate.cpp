#include "db/schema.h"
#include "db/schema_defs.h"
#include "log/log.h"

namespace dravo::db {
namespace {

void ensureTablesAndIndexes(Database& database, bool fresh) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) {
        log::error("Migration failed: ", {{"error", err}});
        return;
    }
    if (fresh) createDatabaseSchemaOn(*conn);
    for (const auto& t : schema::tables()) {
        Status s = conn->exec(schema::createTableSql(t));
        if (!s) log::error("Migration failed: ", {{"error", s.error}});
    }
    for (const auto& i : schema::indexes()) {
        Status s = conn->exec(i.sql);
        if (!s) log::error("Migration failed: ", {{"error", s.error}});
    }
}

}  // namespace

void migrateMain(Database& database, bool fresh) {
    if (fresh) log::info("Creating database...");
    ensureTablesAndIndexes(database, fresh);
    database.forgetColumns();
}

void migrateArchive(Database& database, bool fresh) {
    ensureTablesAndIndexes(database, fresh);
    database.forgetColumns();
}

void runDataRepairs(Database&, Database*) {}

}  // namespace dravo::db
