#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "db/migrate_util.h"
#include "db/schema.h"
#include "db/schema_defs.h"
#include "core/log.h"

namespace dravo::db {

namespace migrate {

namespace {
// Statements of the running migration that failed: a migration with any is not stamped as done.
thread_local int tFailures = 0;
}  // namespace

bool run(Connection& conn, std::string_view sql) {
    Status s = conn.exec(sql);
    if (!s) {
        ++tFailures;
        log::error("Migration failed: ", {{"error", s.error}, {"statement", sql.substr(0, 120)}});
    }
    return s.ok;
}

bool columnExists(Connection& conn, std::string_view table, std::string_view column) {
    Statement st(conn, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    st.bindAll(table, column);
    return st.step();
}

void addColumn(Connection& conn, std::string_view table, std::string_view decl) {
    if (!tableExists(conn, table)) return;
    std::string sql = "ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN " + std::string(decl);
    Status s = conn.exec(sql);
    if (!s && s.error.find("duplicate column") == std::string::npos) {
        ++tFailures;
        log::error("Migration failed: ", {{"error", s.error}, {"statement", sql}});
    }
}

void createTable(Connection& conn, const char* name) {
    if (const auto* t = schema::findTable(name)) run(conn, schema::createTableSql(*t));
}

void createIndex(Connection& conn, const char* name) {
    const auto* i = schema::findIndex(name);
    if (i && tableExists(conn, i->table)) run(conn, i->sql);
}

std::string readSetting(Connection& conn, std::string_view key) {
    Statement st(conn, "SELECT value FROM app_settings WHERE key = ?");
    st.bind(1, key);
    return st.step() ? st.text(0) : std::string();
}

bool writeSetting(Connection& conn, std::string_view key, std::string_view value) {
    Statement st(conn,
                 "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                 "value=excluded.value, updated_at=datetime('now','localtime')");
    st.bindAll(key, value);
    Status s = st.run();
    if (!s) log::error("Migration failed: ", {{"error", s.error}, {"setting", key}});
    return s.ok;
}

bool markerDone(Connection& conn, std::string_view marker) { return readSetting(conn, marker) == "1"; }
void setMarker(Connection& conn, std::string_view marker) { writeSetting(conn, marker, "1"); }

// ---- Table shapes -------------------------------------------------------------------------------

namespace {

struct Column {
    std::string name, type, dflt;
    bool notNull = false;
    int pk = 0;
    bool hasDefault = false;
};

struct Shape {
    std::vector<Column> columns;
    std::vector<std::string> references;  // "from>table.to/on_delete" per declared reference
    std::vector<std::string> uniques;     // column lists of UNIQUE/PRIMARY KEY constraints
};

std::string squeeze(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Shape readShape(Connection& conn, const std::string& table) {
    Shape shape;
    {
        Statement st(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
        st.bind(1, table);
        while (st.step())
            shape.columns.push_back({st.text(0), upper(st.text(1)), squeeze(st.text(3)), st.i64(2) != 0,
                                     static_cast<int>(st.i64(4)), !st.isNull(3)});
    }
    {
        Statement st(conn,
                     "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?) ORDER BY id, seq");
        st.bind(1, table);
        while (st.step()) shape.references.push_back(st.text(0) + ">" + st.text(1) + "." + st.text(2) + "/" + st.text(3));
    }
    {
        Statement st(conn, "SELECT name FROM pragma_index_list(?) WHERE origin IN ('u', 'pk') ORDER BY name");
        st.bind(1, table);
        std::vector<std::string> names;
        while (st.step()) names.push_back(st.text(0));
        for (const auto& n : names) {
            Statement cols(conn, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
            cols.bind(1, n);
            std::string list;
            while (cols.step()) list += cols.text(0) + ",";
            shape.uniques.push_back(list);
        }
        std::sort(shape.uniques.begin(), shape.uniques.end());
    }
    return shape;
}

bool sameColumn(const Column& a, const Column& b) {
    return a.name == b.name && a.type == b.type && a.notNull == b.notNull && a.dflt == b.dflt && a.pk == b.pk;
}

// Does `actual` already have the current shape (extra trailing columns of older versions allowed)?
bool conforms(const Shape& actual, const Shape& want) {
    if (actual.columns.size() < want.columns.size()) return false;
    for (size_t i = 0; i < want.columns.size(); ++i)
        if (!sameColumn(actual.columns[i], want.columns[i])) return false;
    return actual.references == want.references && actual.uniques == want.uniques;
}

const Column* findColumn(const Shape& s, const std::string& name) {
    for (const auto& c : s.columns)
        if (c.name == name) return &c;
    return nullptr;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// A value for a NOT NULL column that an old row leaves empty.
std::string fallbackValue(const Column& c) {
    if (c.hasDefault) return c.dflt;
    if (c.type.find("INT") != std::string::npos || c.type.find("REAL") != std::string::npos) return "0";
    return "''";
}

// The usual SQLite table rebuild: a new table of the current shape, rows copied in storage order, old
// table dropped, new one renamed, its indexes and triggers recreated; all in one transaction.
bool rebuildTable(Connection& conn, const schema::TableDef& def, const Shape& actual, const Shape& want) {
    const std::string table = def.name;
    const std::string temp = table + "__rebuild";
    std::vector<std::string> extrasSql;  // indexes and triggers of the old table
    {
        Statement st(conn,
                     "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') AND sql IS "
                     "NOT NULL");
        st.bind(1, table);
        while (st.step()) extrasSql.push_back(st.text(0));
    }

    // Foreign keys must be off while the old table is dropped, or ON DELETE CASCADE children would go too.
    conn.exec("PRAGMA foreign_keys=OFF");
    bool ok = false;
    {
        Transaction tx(conn);
        auto step = [&](const std::string& sql) {
            Status s = conn.exec(sql);
            if (!s) log::error("Migration failed: ", {{"error", s.error}, {"table", table}, {"statement", sql.substr(0, 160)}});
            return s.ok;
        };
        ok = tx.ok();
        ok = ok && step("DROP TABLE IF EXISTS " + quoted(temp));
        ok = ok && step(schema::createTableSql(def, temp));
        // Columns this version does not know any more stay, after the current ones.
        for (const auto& c : actual.columns) {
            if (!ok) break;
            if (findColumn(want, c.name)) continue;
            std::string decl = quoted(c.name) + (c.type.empty() ? "" : " " + c.type);
            if (c.hasDefault) decl += " DEFAULT " + c.dflt;
            ok = step("ALTER TABLE " + quoted(temp) + " ADD COLUMN " + decl);
        }
        std::string cols, exprs;
        for (const auto& c : want.columns) {
            const Column* old = findColumn(actual, c.name);
            std::string expr;
            if (old) expr = (c.notNull && !old->notNull) ? "COALESCE(" + quoted(c.name) + ", " + fallbackValue(c) + ")"
                                                         : quoted(c.name);
            else if (c.notNull && !c.hasDefault) expr = fallbackValue(c);
            else continue;
            cols += (cols.empty() ? "" : ", ") + quoted(c.name);
            exprs += (exprs.empty() ? "" : ", ") + expr;
        }
        for (const auto& c : actual.columns) {
            if (findColumn(want, c.name)) continue;
            cols += ", " + quoted(c.name);
            exprs += ", " + quoted(c.name);
        }
        std::optional<int64_t> seq;
        if (ok && tableExists(conn, "sqlite_sequence")) {
            Statement st(conn, "SELECT seq FROM sqlite_sequence WHERE name = ?");
            st.bind(1, table);
            if (st.step()) seq = st.i64(0);
        }
        ok = ok && step("INSERT INTO " + quoted(temp) + " (" + cols + ") SELECT " + exprs + " FROM " + quoted(table) +
                        " ORDER BY rowid");
        ok = ok && step("DROP TABLE " + quoted(table));
        ok = ok && step("ALTER TABLE " + quoted(temp) + " RENAME TO " + quoted(table));
        if (ok && seq) {
            // Keeps ids of deleted rows from being handed out again.
            Statement up(conn, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?");
            up.bindAll(*seq, table);
            ok = up.run().ok;
            if (ok && conn.changes() == 0) {
                Statement ins(conn, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
                ins.bindAll(table, *seq);
                ok = ins.run().ok;
            }
        }
        if (ok) {
            for (const auto& sql : extrasSql) {
                Status s = conn.exec(sql);
                if (!s) log::warn("index or trigger not recreated after rebuild", {{"table", table}, {"error", s.error}});
            }
            Status c = tx.commit();
            if (!c) log::error("Migration failed: ", {{"error", c.error}, {"table", table}});
            ok = c.ok;
        }
    }
    conn.exec("PRAGMA foreign_keys=ON");
    if (ok) log::info("Migrated: rebuilt table to the current shape", {{"table", table}});
    return ok;
}

// The current shape of every table, read from a schema built in memory.
std::vector<std::pair<const schema::TableDef*, Shape>> currentShapes() {
    std::vector<std::pair<const schema::TableDef*, Shape>> out;
    sqlite3* handle = nullptr;
    if (sqlite3_open(":memory:", &handle) != SQLITE_OK) {
        if (handle) sqlite3_close(handle);
        return out;
    }
    Connection mem(handle);
    for (const auto& t : schema::tables()) {
        mem.exec(schema::createTableSql(t));
        out.emplace_back(&t, readShape(mem, t.name));
    }
    return out;
}

}  // namespace

bool conformTables(Connection& conn) {
    bool rebuilt = false;
    for (const auto& [def, want] : currentShapes()) {
        if (!tableExists(conn, def->name)) continue;
        Shape actual = readShape(conn, def->name);
        if (conforms(actual, want)) continue;
        rebuilt = rebuildTable(conn, *def, actual, want) || rebuilt;
    }
    if (rebuilt)
        for (const auto& i : schema::indexes()) createIndex(conn, i.name);
    return rebuilt;
}

}  // namespace migrate

using namespace migrate;

namespace {

// Which migration a file went through: the main and archive files take different steps.
enum class SchemaKind { Main, Archive };

// Raise whenever a migration step changes while the table and index definitions stay as they are: the
// stamp must then differ, so that files stamped by the previous build go through the steps again.
constexpr const char* kMigrationRevision = "1";

// A stamp of the schema this build brings a file to (its tables, indexes and migration revision), kept in
// the file's user_version, which nothing else in the office files uses and every copy of the file carries.
int32_t schemaStamp(SchemaKind kind) {
    static const auto compute = [](SchemaKind k) {
        uint32_t h = 2166136261u;
        auto mix = [&h](std::string_view text) {
            for (unsigned char ch : text) h = (h ^ ch) * 16777619u;
            h = (h ^ 0xffu) * 16777619u;
        };
        mix(k == SchemaKind::Main ? "main" : "archive");
        mix(kMigrationRevision);
        for (const auto& t : schema::tables()) mix(schema::createTableSql(t));
        for (const auto& i : schema::indexes()) mix(i.sql);
        if (k == SchemaKind::Main)
            for (const auto& t : schema::mainTriggers()) mix(t.sql);
        int32_t v = static_cast<int32_t>(h & 0x7fffffffu);
        return v == 0 ? 1 : v;  // 0 is every file's user_version before its first stamp
    };
    static const int32_t mainStamp = compute(SchemaKind::Main), archiveStamp = compute(SchemaKind::Archive);
    return kind == SchemaKind::Main ? mainStamp : archiveStamp;
}

bool schemaStamped(Connection& c, SchemaKind kind) {
    auto v = queryInt(c, "PRAGMA user_version");
    return v && *v == schemaStamp(kind);
}

void stampSchema(Connection& c, SchemaKind kind) {
    run(c, "PRAGMA user_version = " + std::to_string(schemaStamp(kind)));
}

PooledConnection connect(Database& database) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) log::error("Migration failed: ", {{"error", err}, {"path", database.path()}});
    return conn;
}

// The first upgrade's utilities of a property.
void addUtilityColumns(Connection& c) {
    for (const char* decl : {"water INTEGER DEFAULT 0", "gas INTEGER DEFAULT 0", "electricity INTEGER DEFAULT 0"})
        addColumn(c, "melk", decl);
}

// The agency's share of a commission and the links of commissions and transactions to invoices and accounts.
void addBookkeepingLinks(Connection& c) {
    addColumn(c, "commissions", "agency_commission_amount REAL DEFAULT 0");
    addColumn(c, "commissions", "invoice_id INTEGER DEFAULT 0");
    addColumn(c, "transactions", "bank_account_id INTEGER DEFAULT 0");
}

void addCustomerColumns(Connection& c) {
    for (const char* decl : {"address TEXT", "budget_min REAL", "budget_max REAL", "desired_location TEXT DEFAULT ''",
                             "desired_type TEXT DEFAULT ''", "size_min REAL DEFAULT 0", "size_max REAL DEFAULT 0",
                             "agent_id INTEGER DEFAULT 0", "phone1_new TEXT", "phone2_new TEXT", "national_id_new TEXT"})
        addColumn(c, "customers", decl);
}

void addDealColumns(Connection& c) {
    for (const char* decl : {"agent_id INTEGER DEFAULT 0", "status TEXT DEFAULT 'available'",
                             "customer_id INTEGER DEFAULT 0", "sold_to_customer_id INTEGER DEFAULT 0",
                             "prepaid_price REAL DEFAULT 0", "monthly_rent REAL DEFAULT 0",
                             "deal_type TEXT DEFAULT 'sale'"})
        addColumn(c, "melk", decl);
    for (const char* decl : {"prepaid_budget_min REAL DEFAULT 0", "prepaid_budget_max REAL DEFAULT 0",
                             "monthly_rent_min REAL DEFAULT 0", "monthly_rent_max REAL DEFAULT 0",
                             "desired_deal_type TEXT DEFAULT ''"})
        addColumn(c, "customers", decl);
}

// publish_web, divar_post_id and share_cloud, each only when missing.
void addPublishingColumns(Connection& c) {
    if (!tableExists(c, "melk")) return;
    struct Col {
        const char *name, *decl, *message;
    };
    const Col cols[] = {
        {"publish_web", "publish_web INTEGER DEFAULT 0", "Migrated melk: added publish_web column (default 0)"},
        {"divar_post_id", "divar_post_id TEXT NOT NULL DEFAULT ''",
         "Migrated melk: added divar_post_id column (default '')"},
        {"share_cloud", "share_cloud INTEGER NOT NULL DEFAULT 1", "Migrated melk: added share_cloud column (default 1)"},
    };
    for (const auto& col : cols) {
        if (columnExists(c, "melk", col.name)) continue;
        if (run(c, std::string("ALTER TABLE melk ADD COLUMN ") + col.decl)) log::info(col.message);
    }
}

void ensureSmsLog(Connection& c) {
    createTable(c, "sms_log");
    for (const char* i : {"idx_sms_log_dedup", "idx_sms_log_created", "idx_sms_log_recipient"}) createIndex(c, i);
    log::info("Migrated: ensured sms_log table");
}

void ensurePerformanceIndexes(Connection& c) {
    for (const char* i : schema::performanceIndexNames()) createIndex(c, i);
    log::info("Migrated: ensured performance indexes");
    for (const char* i : schema::historyIndexNames()) createIndex(c, i);
}

// Any table of the current schema that an older file still lacks.
void createMissingTables(Connection& c) {
    for (const auto& t : schema::tables())
        if (!tableExists(c, t.name)) run(c, schema::createTableSql(t));
    for (const char* i : schema::visitIndexNames()) createIndex(c, i);
}

}  // namespace

void migrateMain(Database& database, bool fresh) {
    auto conn = connect(database);
    if (!conn) return;
    Connection& c = *conn;
    tFailures = 0;
    // A file this build has already brought up to date skips the schema steps (each would find its work
    // done, at the price of a few dozen statements and a read of every table's shape); the data repairs
    // keep their own markers and still look at them.
    const bool current = !fresh && schemaStamped(c, SchemaKind::Main);
    if (fresh) {
        log::info("Creating database...");
        createDatabaseSchemaOn(c);
    }
    if (!current) {
        // The repair markers live here, so it comes first on an old file.
        createTable(c, "app_settings");
        // Step 1 (the first administrator) runs right after this function, once agents surely exists.
        // 2. Columns of the first upgrades, then the legacy customer columns copied into the new ones.
        addUtilityColumns(c);
        addCustomerColumns(c);
    }
    legacyCustomerBackfill(c);
    if (!current) {
        // 3.
        createIndex(c, "idx_customers_phone1_unique");
        createIndex(c, "idx_customers_national_id_unique");
        // 4-5.
        addDealColumns(c);
        addPublishingColumns(c);
        // 6.
        addColumn(c, "agents", "agency_share_percent REAL DEFAULT 0");
        addBookkeepingLinks(c);
        // 7.
        for (const char* t : {"bank_accounts", "invoice_payments", "app_settings"}) createTable(c, t);
        ensureSmsLog(c);
        for (const char* t : {"zones", "zone_agents", "property_images"}) createTable(c, t);
        createIndex(c, "idx_property_images_lat_lng");
        createTable(c, "contract_templates");
        addColumn(c, "contract_templates", "category TEXT DEFAULT 'contract'");
    }
    seedDefaultTemplates(c);
    if (!current) {
        createTable(c, "contracts");
        for (const char* decl : {"rent_start_date TEXT", "rent_end_date TEXT", "rent_duration_days INTEGER DEFAULT 0",
                                 "notification_days_before INTEGER DEFAULT 30", "updated_at TEXT"})
            addColumn(c, "contracts", decl);
        // 8.
        for (const char* t : {"transaction_categories", "transactions", "invoices", "invoice_items", "commissions",
                              "agent_salary_config", "salaries", "salary_advances", "agents", "activity_log",
                              "agent_permissions"})
            createTable(c, t);
        addColumn(c, "agents", "last_login TEXT");
        createMissingTables(c);
        // 9.
        ensurePerformanceIndexes(c);
        // Older files end with the same table shapes as a new one. The triggers go first and come back after
        // the shapes: a rebuilt table loses its own, and renaming a rebuilt app_settings into place must not
        // trip over triggers that write to it.
        for (const auto& t : schema::mainTriggers()) run(c, std::string("DROP TRIGGER IF EXISTS ") + t.name);
        const bool rebuilt = conformTables(c);
        for (const auto& t : schema::mainTriggers()) run(c, t.sql);
        // A file gets its first token with its triggers. Tables rebuilt with the triggers away may hold other
        // rows under the same numbers: whatever was built from the old token is no longer trusted.
        for (const auto& change : schema::kChangeTokens)
            run(c, std::string("INSERT OR ") + (rebuilt ? "REPLACE" : "IGNORE") + " INTO app_settings (key, value) VALUES ('" +
                       change.key + "', random())");
        if (tFailures == 0) stampSchema(c, SchemaKind::Main);
    }
    database.forgetColumns();
}

void migrateArchive(Database& database, bool fresh) {
    auto conn = connect(database);
    if (!conn) return;
    Connection& c = *conn;
    tFailures = 0;
    const bool current = !fresh && schemaStamped(c, SchemaKind::Archive);
    if (fresh) createDatabaseSchemaOn(c);
    if (!current) {
        createTable(c, "app_settings");
        addUtilityColumns(c);
        addCustomerColumns(c);
        addDealColumns(c);
        addColumn(c, "agents", "agency_share_percent REAL DEFAULT 0");
        addColumn(c, "agents", "last_login TEXT");
        addColumn(c, "commissions", "agent_id INTEGER DEFAULT 0");
        addBookkeepingLinks(c);
    }
    legacyCustomerBackfill(c);
    if (!current) {
        createTable(c, "activity_log");
        createTable(c, "agent_permissions");
        ensureSmsLog(c);
        createMissingTables(c);
        ensurePerformanceIndexes(c);
        addPublishingColumns(c);
    }
    commissionDealTypeRepair(c);
    // "0" and "" meant "no phone" in older files; as NULL they no longer collide in the unique index. Once
    // per file: with the index in place no second such phone can come in.
    const char* blanked = "archive_phone_blanks_v1";
    if (!markerDone(c, blanked) && columnExists(c, "customers", "phone1_new") &&
        run(c, "UPDATE customers SET phone1_new = NULL WHERE TRIM(phone1_new) IN ('', '0')"))
        setMarker(c, blanked);
    if (!current) {
        createIndex(c, "idx_customers_phone1_unique");
        createIndex(c, "idx_customers_national_id_unique");
        conformTables(c);
        if (tFailures == 0) stampSchema(c, SchemaKind::Archive);
    }
    database.forgetColumns();
}

void runDataRepairs(Database& main, Database* archive) {
    auto conn = connect(main);
    if (!conn) return;
    PooledConnection archiveConn;
    if (archive) archiveConn = archive->acquire();
    customerPhoneRepair(*conn, archiveConn ? &*archiveConn : nullptr);
    // Duplicate "0" or "" phones of older files kept the unique indexes from being created before the
    // repair; with the phones cleaned up they can be now.
    createIndex(*conn, "idx_customers_phone1_unique");
    createIndex(*conn, "idx_customers_national_id_unique");
    commissionDealTypeRepair(*conn);
}

}  // namespace dravo::db
