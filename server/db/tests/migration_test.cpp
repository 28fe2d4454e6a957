// Start-up migration on new files and on files of older versions: every file ends with the current
// schema, no row is lost, the one-time repairs give their values, and a second start changes nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>

#include "db/database.h"
#include "db/schema.h"
#include "tests/test_server.h"

namespace dravo::db {
namespace {

using dravo::testing::execSql;
using dravo::testing::querySql;
using dravo::testing::TempDir;

// ---- Old files ----------------------------------------------------------------------------------

// The first release: properties without deal or publishing columns, customers whose three contact columns
// were NOT NULL UNIQUE, nothing else.
const char* kOldestShape = R"(
CREATE TABLE melk (Type TEXT NOT NULL, metraj TEXT, dimension TEXT, address TEXT, price REAL, lat REAL, lng REAL,
    phone TEXT, desc TEXT);
CREATE TABLE types ("id" INTEGER NOT NULL UNIQUE, "name" TEXT NOT NULL, "icon" TEXT NOT NULL,
    PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE customers ("id" INTEGER NOT NULL UNIQUE, first_name TEXT, last_name TEXT, phone1 TEXT NOT NULL UNIQUE,
    phone2 TEXT NOT NULL UNIQUE, national_id TEXT NOT NULL UNIQUE, email TEXT, notes TEXT,
    PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE agents ("id" INTEGER NOT NULL UNIQUE, first_name TEXT, last_name TEXT, phone TEXT,
    national_id TEXT UNIQUE, role TEXT DEFAULT 'agent', branch TEXT, username TEXT UNIQUE, password TEXT,
    is_active INTEGER DEFAULT 1, notes TEXT, created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
)";

// Rows picked for the customers migration. The contact columns are NOT NULL UNIQUE, so customers
// without a value hold fillers such as '0' and '-1700000000000000002', each different within its
// column. Customer 3's phone1 has a space on both sides, to see where trimming happens. Customer 4
// is inserted and deleted at once, which leaves the AUTOINCREMENT counter at 4 while the highest
// id present is 3.
const char* kOldestRows = R"(
INSERT INTO types (name, icon) VALUES ('آپارتمان', '#ff0000'), ('ویلا', '#00ff00');
INSERT INTO melk VALUES ('1', '120', '10x12', 'تهران، ونک', 5000000000, 35.75, 51.41, '09120000001', 'نوساز');
INSERT INTO melk VALUES ('2', '300', '', 'کرج', 9000000000, 35.83, 50.99, '09120000002', '');
INSERT INTO customers (id, first_name, last_name, phone1, phone2, national_id, email, notes) VALUES
    (1, 'علی', 'رضایی', '09121111111', '02111111111', '0012345678', 'a@x.ir', ''),
    (2, 'مینا', 'کاظمی', '0', '-1700000000000000002', '-1700000000000000002', '', ''),
    (3, 'رضا', 'نوری', ' 09123333333 ', '0', '0034567890', '', ''),
    (4, 'حذف', 'شده', '09124444444', '-4', '-4', '', '');
DELETE FROM customers WHERE id = 4;
)";

// A later release: the deal columns exist, customers already have the "_new" columns next to the
// constrained legacy ones, commissions carry Persian deal types, templates have no category, and the
// image and payment tables declare references.
const char* kMiddleShape = R"(
CREATE TABLE melk (Type TEXT NOT NULL, metraj TEXT, dimension TEXT, address TEXT, price REAL, lat REAL, lng REAL,
    phone TEXT, desc TEXT, water INTEGER DEFAULT 0, gas INTEGER DEFAULT 0, electricity INTEGER DEFAULT 0,
    agent_id INTEGER DEFAULT 0, status TEXT DEFAULT 'available', customer_id INTEGER DEFAULT 0,
    sold_to_customer_id INTEGER DEFAULT 0, prepaid_price REAL DEFAULT 0, monthly_rent REAL DEFAULT 0,
    deal_type TEXT DEFAULT 'sale');
CREATE TABLE customers ("id" INTEGER NOT NULL UNIQUE, first_name TEXT, last_name TEXT, phone1 TEXT NOT NULL UNIQUE,
    phone2 TEXT NOT NULL UNIQUE, national_id TEXT NOT NULL UNIQUE, email TEXT, notes TEXT, address TEXT,
    budget_min REAL, budget_max REAL, phone1_new TEXT, phone2_new TEXT, national_id_new TEXT,
    PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE agents ("id" INTEGER NOT NULL UNIQUE, first_name TEXT, last_name TEXT, phone TEXT,
    national_id TEXT UNIQUE, role TEXT DEFAULT 'agent', branch TEXT, username TEXT UNIQUE, password TEXT,
    is_active INTEGER DEFAULT 1, notes TEXT, created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE contract_templates ("id" INTEGER NOT NULL UNIQUE, name TEXT NOT NULL, type TEXT DEFAULT 'general',
    body TEXT NOT NULL DEFAULT '', created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE contracts ("id" INTEGER NOT NULL UNIQUE, template_id INTEGER DEFAULT 0, property_lat REAL,
    property_lng REAL, content TEXT NOT NULL DEFAULT '', created_at TEXT DEFAULT (datetime('now','localtime')),
    PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE invoices ("id" INTEGER NOT NULL UNIQUE, invoice_number TEXT NOT NULL, customer_id INTEGER DEFAULT 0,
    issue_date TEXT DEFAULT (datetime('now','localtime')), due_date TEXT, total_amount REAL NOT NULL DEFAULT 0,
    paid_amount REAL NOT NULL DEFAULT 0, status TEXT DEFAULT 'draft', property_lat REAL, property_lng REAL,
    notes TEXT DEFAULT '', created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE transactions ("id" INTEGER NOT NULL UNIQUE, type TEXT NOT NULL DEFAULT 'income',
    category_id INTEGER DEFAULT 0, amount REAL NOT NULL DEFAULT 0, description TEXT NOT NULL DEFAULT '',
    transaction_date TEXT DEFAULT (datetime('now','localtime')), property_lat REAL, property_lng REAL,
    customer_id INTEGER DEFAULT 0, contract_id INTEGER DEFAULT 0, agent_id INTEGER DEFAULT 0,
    status TEXT DEFAULT 'confirmed', notes TEXT DEFAULT '', created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE commissions ("id" INTEGER NOT NULL UNIQUE, agent_id INTEGER NOT NULL, transaction_id INTEGER DEFAULT 0,
    deal_type TEXT DEFAULT 'sale', deal_amount REAL DEFAULT 0, commission_amount REAL NOT NULL DEFAULT 0,
    percentage REAL DEFAULT 0, status TEXT DEFAULT 'pending', paid_date TEXT, notes TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT DEFAULT (datetime('now','localtime')),
    invoice_id INTEGER DEFAULT 0, PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE bank_accounts ("id" INTEGER NOT NULL UNIQUE, name TEXT NOT NULL, account_number TEXT, bank_name TEXT,
    initial_balance REAL NOT NULL DEFAULT 0, current_balance REAL NOT NULL DEFAULT 0, currency TEXT DEFAULT 'IRR',
    is_active INTEGER DEFAULT 1, notes TEXT DEFAULT '', created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT));
CREATE TABLE invoice_payments ("id" INTEGER NOT NULL UNIQUE, invoice_id INTEGER NOT NULL,
    transaction_id INTEGER NOT NULL, bank_account_id INTEGER NOT NULL, amount REAL NOT NULL,
    payment_date TEXT DEFAULT (datetime('now','localtime')), notes TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY("id" AUTOINCREMENT),
    FOREIGN KEY (invoice_id) REFERENCES invoices(id) ON DELETE CASCADE,
    FOREIGN KEY (transaction_id) REFERENCES transactions(id) ON DELETE CASCADE,
    FOREIGN KEY (bank_account_id) REFERENCES bank_accounts(id) ON DELETE CASCADE);
CREATE TABLE property_images ("id" INTEGER NOT NULL UNIQUE, property_lat REAL NOT NULL, property_lng REAL NOT NULL,
    file_path TEXT NOT NULL, original_name TEXT NOT NULL, mime_type TEXT NOT NULL, file_size INTEGER NOT NULL,
    display_order INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now','localtime')),
    PRIMARY KEY("id" AUTOINCREMENT),
    FOREIGN KEY (property_lat, property_lng) REFERENCES melk(lat, lng) ON DELETE CASCADE);
CREATE TABLE activity_log (id INTEGER PRIMARY KEY AUTOINCREMENT, agent_id INTEGER NOT NULL, agent_name TEXT NOT NULL,
    action TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, old_values TEXT, new_values TEXT,
    created_at TEXT DEFAULT (datetime('now','localtime')), reverted INTEGER DEFAULT 0);
CREATE TABLE app_settings (key TEXT NOT NULL UNIQUE, value TEXT NOT NULL DEFAULT '',
    updated_at TEXT DEFAULT (datetime('now','localtime')), PRIMARY KEY(key));
CREATE INDEX idx_old_melk_phone ON melk(phone);
)";

// Rows whose values steer the repairs, so changing one changes expectations in several tests.
// Customers 4 and 5 share '0' in phone1_new, which a unique index on that column would refuse.
// Customer 2 has two activity entries with different phones and differently cased keys, and
// customer 5's entry names the phone customer 1 already holds. Invoices 1, 2 and 3 point by
// coordinates at the rental property, the sale property and the one with the Persian deal type,
// and the commissions refer to them through invoice_id.
const char* kMiddleRows = R"(
INSERT INTO melk (Type, metraj, address, price, lat, lng, phone, deal_type, status) VALUES
    ('1', '90', 'اجاره ای', 0, 35.70, 51.40, '0912', 'rental', 'rented'),
    ('1', '150', 'فروشی', 8000000000, 35.71, 51.41, '0913', 'sale', NULL),
    ('2', '60', 'اجاره قدیمی', 0, 35.72, 51.42, '0914', 'اجاره', 'available');
INSERT INTO customers (id, first_name, last_name, phone1, phone2, national_id, phone1_new, phone2_new, national_id_new)
    VALUES (1, 'سارا', 'محمدی', '09121000001', '-1', '0011111111', '09121000001', '', '0011111111'),
           (2, 'بهرام', 'کریمی', '-1700000000000000002', '-2', '-1700000000000000002', '', '0',
            '-1700000000000000002'),
           (3, 'نگار', 'صالحی', '0', '-3', '-3', NULL, NULL, NULL),
           (4, 'کاوه', 'امینی', '-4', '-4', '-4', '0', NULL, NULL),
           (5, 'ژاله', 'ملکی', '-5', '-5', '-5', '0', '', NULL);
INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, new_values) VALUES
    (1, 'x', 'create', 'customer', '2', '{}', '{"phone1":"09120000099","phone2":"02188888888"}'),
    (1, 'x', 'update', 'customer', '2', '{}', '{"Phone1":"09121000002","Phone2":"02177777777"}'),
    (1, 'x', 'update', 'customer', '5', '{}', '{"phone1":"09121000001"}');
INSERT INTO invoices (id, invoice_number, property_lat, property_lng) VALUES
    (1, 'INV-1', 35.70, 51.40), (2, 'INV-2', 35.71, 51.41), (3, 'INV-3', 35.72, 51.42);
INSERT INTO commissions (agent_id, deal_type, commission_amount, invoice_id) VALUES
    (1, 'اجاره', 100, 0), (1, 'فروش', 200, 0), (1, ' Sale ', 300, 0), (1, 'foo', 400, 1),
    (1, 'foo', 500, 0), (1, 'bar', 600, 2), (1, 'baz', 700, 3), (1, NULL, 800, 0), (1, 'rental', 900, 2);
INSERT INTO contract_templates (name, body) VALUES ('قالب من', '<p>{{date}}</p>');
INSERT INTO contracts (property_lat, property_lng, content) VALUES (35.70, 51.40, 'متن');
INSERT INTO bank_accounts (name) VALUES ('ملت');
INSERT INTO transactions (amount, property_lat, property_lng) VALUES (1000, 35.70, 51.40);
INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount) VALUES (1, 1, 1, 1000);
INSERT INTO property_images (property_lat, property_lng, file_path, original_name, mime_type, file_size)
    VALUES (35.70, 51.40, 'uploads/a.jpg', 'a.jpg', 'image/jpeg', 10);
)";

// ---- Inspection ---------------------------------------------------------------------------------

std::vector<std::vector<std::string>> rows(const std::string& file, const std::string& sql) {
    // Runs one query over a plain SQLite handle of its own, apart from the Database class, and
    // returns the cells as text. Integers come back as "0" or "1", and NULL becomes the marker
    // "<null>", so expectations can tell it from an empty string.
    std::vector<std::vector<std::string>> out;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                // The type is tested before the pointer is used: sqlite3_column_text gives a null
                // pointer for NULL, and a std::string must not be built from one.
                row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "<null>"
                                                                        : reinterpret_cast<const char*>(t));
            }
            out.push_back(std::move(row));
        }
    } else {
        // A statement that doesn't compile marks the test as failed and still returns no rows, so
        // a misspelt column shows up with its SQL instead of looking like an empty table.
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    }
    // Finalizing comes before closing, because sqlite3_close refuses a connection that still has a
    // statement. After a failed prepare st is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Drops all white space, so that line breaks and indentation in a CREATE text don't count as a
// difference. Words run together too: "CREATE INDEX a" becomes "CREATEINDEXa", the form expected
// strings in the tests below must use. The cast is needed because isspace is undefined for
// negative values, which bytes of UTF-8 text can be where char is signed.
std::string squeeze(std::string s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Tables with their columns (in order, with type, NOT NULL, default and key position), declared
// references and unique constraints, and every index with its definition.
std::string normalisedSchema(const std::string& file) {
    // Builds the text from SQLite's own description of the file instead of the stored CREATE TABLE
    // statements, since a table extended with ALTER TABLE and one created whole have different
    // statements for the same shape. Sorting by name makes the order in which tables and indexes
    // were created irrelevant.
    std::ostringstream out;
    for (const auto& t : rows(file, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                    "ORDER BY name")) {
        out << "table " << t[0] << "\n";
        // Sorting by cid makes column order part of the comparison: a column that migration
        // appends at the end must also stand last in the table of a new file. upper() hides the
        // letter case of types, and a column without a default prints "<null>".
        for (const auto& c : rows(file, "SELECT name, upper(type), \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                            t[0] + "') ORDER BY cid"))
            out << "  " << c[0] << " " << c[1] << " notnull=" << c[2] << " default=" << squeeze(c[3]) << " pk=" << c[4]
                << "\n";
        // The delete action is compared as well as the columns, so an old ON DELETE CASCADE that
        // survived migration would show up as a differing line.
        for (const auto& f : rows(file, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                            t[0] + "') ORDER BY id, seq"))
            out << "  references " << f[0] << " -> " << f[1] << "." << f[2] << " " << f[3] << "\n";
        // Unique constraints are described by their columns, because SQLite names the indexes
        // behind them itself. The origins 'u' and 'pk' select those made by a UNIQUE or PRIMARY
        // KEY clause. Indexes from CREATE INDEX have another origin and are listed by the next
        // query.
        for (const auto& u : rows(file, "SELECT group_concat(ii.name) FROM pragma_index_list('" + t[0] +
                                            "') il, pragma_index_info(il.name) ii WHERE il.origin IN ('u','pk') "
                                            "GROUP BY il.name ORDER BY 1"))
            out << "  unique " << u[0] << "\n";
    }
    // Indexes that SQLite made for constraints have no SQL text and drop out here. For the others
    // the whole definition is compared, so an index must be created with the same wording, letter
    // case included, on new and old files.
    for (const auto& i : rows(file, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT "
                                    "NULL ORDER BY name"))
        out << "index " << i[0] << " on " << i[1] << ": " << squeeze(i[2]) << "\n";
    return out.str();
}

// Schema plus every row of every table, for "nothing changed" checks.
std::string wholeDump(const std::string& file) {
    std::ostringstream out;
    out << normalisedSchema(file);
    for (const auto& t : rows(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        out << "rows of " << t[0] << "\n";
        for (const auto& r : rows(file, "SELECT * FROM \"" + t[0] + "\" ORDER BY rowid")) {
            for (const auto& v : r) out << v << "|";
            out << "\n";
        }
    }
    return out.str();
}

// Reports the lines that differ rather than two pages of text.
void expectSameLines(const std::string& got, const std::string& want, const std::string& what) {
    // Compares by position, without realigning: one extra line shifts all that follow, so the
    // first reported line is the one to look at. The loop ends after five reports or when both
    // texts have run out.
    std::istringstream a(got), b(want);
    std::string la, lb;
    int line = 0, reported = 0;
    while (reported < 5) {
        // Both texts are read on each pass, even when one has already ended, to keep the line
        // number valid for both.
        bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
        ++line;
        if (!ha && !hb) break;
        if (!ha) la = "<end>";
        if (!hb) lb = "<end>";
        if (la != lb) {
            ADD_FAILURE() << what << " line " << line << "\n  got:  " << la << "\n  want: " << lb;
            ++reported;
        }
    }
}

// Opens the file through Database, with the connection settings the server works with, whereas
// rows() uses a bare SQLite handle. Archive files are opened with the same Kind as main files.
std::unique_ptr<Database> openFile(const std::string& file) {
    std::string err;
    auto db = Database::open(file, Kind::Office, err);
    EXPECT_TRUE(db) << err;
    return db;
}

// What the server does at start, in its order.
void startMain(const std::string& file, bool fresh, const std::string& archiveFile = {}) {
    // The order matters. The main file has its current tables and columns before the repairs touch
    // them, but the archive is handed to the repairs before its own migration, so they have to
    // cope with an archive in an old shape. Both Database objects are destroyed on return, and the
    // tests then look at the files through other handles.
    auto main = openFile(file);
    migrateMain(*main, fresh);
    std::unique_ptr<Database> archive;
    if (!archiveFile.empty()) archive = openFile(archiveFile);
    // Without an archive file the pointer is null, and the repairs then have just the main file to
    // work on.
    runDataRepairs(*main, archive.get());
    if (archive) migrateArchive(*archive, false);
}

// The reference schema is produced by the migration code itself and not written out here, so a new
// column needs no edit in this function. The price is that the comparison can't notice something
// absent from new and old files alike; the test of table names and index count covers part of
// that.
std::string freshSchema() {
    TempDir dir;
    startMain(dir.file("fresh.db"), true);
    return normalisedSchema(dir.file("fresh.db"));
}

// Creates an old file in two steps, tables and then rows, without going through Database, so no
// migration code has seen it. Its user_version is still 0, SQLite's value for a file in which
// nobody set one.
std::string makeFixture(const TempDir& dir, const std::string& name, const char* shape, const char* data) {
    std::string file = dir.file(name);
    std::string err;
    EXPECT_TRUE(execSql(file, shape, &err)) << err;
    EXPECT_TRUE(execSql(file, data, &err)) << err;
    return file;
}

// Shorthand for queries that give a single value. The result is text, so counts are compared with
// "1" and not with 1.
std::string one(const std::string& file, const std::string& sql) { return querySql(file, sql); }

// ---- Tests --------------------------------------------------------------------------------------

TEST(Migration, NewFileHasEveryTableAndIndex) {
    TempDir dir;
    std::string file = dir.file("database.db");
    startMain(file, true);
    // The names are spelled out on purpose: together with the index count below they are a check
    // that doesn't depend on comparing two results of the same migration.
    for (const char* t : {"melk", "types", "customers", "agents", "agent_permissions", "activity_log",
                          "contract_templates", "contracts", "transaction_categories", "transactions", "bank_accounts",
                          "invoices", "invoice_items", "invoice_payments", "commissions", "agent_salary_config",
                          "salaries", "salary_advances", "zones", "zone_agents", "property_images", "app_settings",
                          "sms_log", "visits"})
        EXPECT_EQ(one(file, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + t + "'"),
                  "1")
            << t;
    // An exact count, so adding or removing an index with this prefix means changing the number.
    // SQLite's automatic indexes start with "sqlite_autoindex" and are not counted.
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), "46");
    for (const char* c : {"phone1_new", "phone2_new", "national_id_new"})
        EXPECT_EQ(one(file, std::string("SELECT COUNT(*) FROM pragma_table_info('customers') WHERE name='") + c + "'"),
                  "1");
    // Two customers without a national id are both accepted; a repeated one is not.
    std::string err;
    // The two phones differ, so the empty national ids are the only values that could collide. A
    // plain unique index would refuse the second '', since SQLite treats equal empty strings as
    // duplicates, unlike NULLs.
    EXPECT_TRUE(execSql(file, "INSERT INTO customers (phone1_new, national_id_new) VALUES ('1', ''), ('2', '')", &err))
        << err;
    // Fresh phones '3' and '4' leave the repeated 'A' as the one reason for refusal.
    EXPECT_FALSE(execSql(file, "INSERT INTO customers (phone1_new, national_id_new) VALUES ('3', 'A'), ('4', 'A')"));
    // Relies on the accepted insert above, which stored phone '1'.
    EXPECT_FALSE(execSql(file, "INSERT INTO customers (phone1_new) VALUES ('1')"));
}

TEST(Migration, OldFilesEndWithTheSchemaOfANewFile) {
    // One reference serves main and archive files alike: both kinds must end with the same tables,
    // columns and indexes.
    const std::string want = freshSchema();
    TempDir dir;
    // Separate copies play the main file and the archive, because a start rewrites both. The
    // oldest shape matters most as an archive: when the repairs receive it, it has neither a
    // commissions table nor the "_new" customer columns.
    std::string oldest = makeFixture(dir, "oldest.db", kOldestShape, kOldestRows);
    std::string middle = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    std::string oldestArchive = makeFixture(dir, "oldest-archive.db", kOldestShape, kOldestRows);
    std::string middleArchive = makeFixture(dir, "middle-archive.db", kMiddleShape, kMiddleRows);
    startMain(oldest, false, oldestArchive);
    startMain(middle, false, middleArchive);
    // The old index of an earlier version stays; apart from it the shapes are the same.
    std::string middleSchema = normalisedSchema(middle);
    // Written exactly as normalisedSchema prints an index: the definition has lost its spaces and
    // the line ends with a newline. The trailing newline is erased with the line, otherwise a
    // blank line would remain and shift the comparison.
    std::string oldIndex = "index idx_old_melk_phone on melk: CREATEINDEXidx_old_melk_phoneONmelk(phone)\n";
    // Has to stop the test if the index is gone, because erase with a position of npos throws.
    ASSERT_NE(middleSchema.find(oldIndex), std::string::npos);
    middleSchema.erase(middleSchema.find(oldIndex), oldIndex.size());
    expectSameLines(normalisedSchema(oldest), want, "oldest");
    expectSameLines(middleSchema, want, "middle");
    expectSameLines(normalisedSchema(oldestArchive), want, "oldest archive");
    std::string middleArchiveSchema = normalisedSchema(middleArchive);
    middleArchiveSchema.erase(middleArchiveSchema.find(oldIndex), oldIndex.size());
    expectSameLines(middleArchiveSchema, want, "middle archive");

    // A new archive file is built like a new main file.
    std::string freshArchive = dir.file("archive.db");
    auto archive = openFile(freshArchive);
    // The archive is still open when its schema is read below through a second connection, so the
    // comparison can succeed only if the migration has been committed by then.
    migrateArchive(*archive, true);
    expectSameLines(normalisedSchema(freshArchive), want, "new archive");
}

TEST(Migration, OldRowsAreKeptWithTheirValues) {
    TempDir dir;
    std::string file = makeFixture(dir, "oldest.db", kOldestShape, kOldestRows);
    // Names the nine columns of the first release instead of using *, because the table has more
    // columns after migration and the rows would no longer be comparable.
    auto before = rows(file, "SELECT Type, metraj, dimension, address, price, lat, lng, phone, desc FROM melk ORDER BY rowid");
    startMain(file, false);
    EXPECT_EQ(rows(file, "SELECT Type, metraj, dimension, address, price, lat, lng, phone, desc FROM melk ORDER BY rowid"),
              before);
    // New columns read their defaults on old rows.
    EXPECT_EQ(rows(file, "SELECT water, agent_id, status, deal_type, publish_web, divar_post_id, share_cloud FROM melk "
                         "LIMIT 1"),
              (std::vector<std::vector<std::string>>{{"0", "0", "available", "sale", "0", "", "1"}}));
    // The legacy contact columns keep their exact contents, fillers included. Customer 3's phone1
    // still has its spaces here; the trimmed copy goes into phone1_new.
    EXPECT_EQ(rows(file, "SELECT id, first_name, phone1, phone2, national_id, email FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "علی", "09121111111", "02111111111", "0012345678", "a@x.ir"},
                  {"2", "مینا", "0", "-1700000000000000002", "-1700000000000000002", ""},
                  {"3", "رضا", " 09123333333 ", "0", "0034567890", ""}}));
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM types"), "2");
    // Ids of deleted customers are not handed out again after the table was rebuilt.
    std::string err;
    // This insert leaves the three old contact columns out, which their former NOT NULL would have
    // refused, so it also shows that the constraint is gone.
    ASSERT_TRUE(execSql(file, "INSERT INTO customers (first_name) VALUES ('new')", &err)) << err;
    // The fixture used ids up to 4 and deleted 4. If the rebuild had lost the AUTOINCREMENT
    // counter, the new row would get 3 + 1 = 4; with the counter kept it gets 5.
    EXPECT_EQ(one(file, "SELECT MAX(id) FROM customers"), "5");
}

TEST(Migration, LegacyBackfillCopiesUsableUniqueValues) {
    TempDir dir;
    std::string file = makeFixture(dir, "oldest.db", kOldestShape, kOldestRows);
    // The oldest shape has no "_new" columns, so this start both adds them and fills them from the
    // legacy ones. Where nothing usable is found the new column stays NULL and not ''.
    startMain(file, false);
    // Customer 1 copies everything; customer 2 has only unusable values ("0" and the "-..." placeholders
    // that stood for "none" in the constrained columns); customer 3's phone is trimmed.
    EXPECT_EQ(rows(file, "SELECT id, phone1_new, phone2_new, national_id_new FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "09121111111", "02111111111", "0012345678"},
                                                     {"2", "<null>", "<null>", "<null>"},
                                                     {"3", "09123333333", "<null>", "0034567890"}}));
    // The marker is written even though customer 2 received no value: it records that the backfill
    // ran, not that each customer was filled.
    EXPECT_EQ(one(file, "SELECT value FROM app_settings WHERE key='customers_legacy_backfill_v2'"), "1");
}

TEST(Migration, LegacyBackfillSkipsValuesAnotherCustomerHolds) {
    TempDir dir;
    std::string file = makeFixture(dir, "oldest.db", kOldestShape, kOldestRows);
    // A later version already gave customer 3 the phone that customer 1 still has only in its old column.
    std::string err;
    // phone1_new exists beforehand while the other two new columns don't, so the migration has to
    // add columns one by one and not as a set.
    ASSERT_TRUE(execSql(file, "ALTER TABLE customers ADD COLUMN phone1_new TEXT; "
                              "UPDATE customers SET phone1_new = '09121111111' WHERE id = 3;", &err)) << err;
    startMain(file, false);
    // Customer 1's phone is left NULL, since a second copy of 09121111111 would break the
    // uniqueness of phone1_new. Customer 3 keeps the number already given and doesn't fall back to
    // the 09123333333 in the old column.
    EXPECT_EQ(rows(file, "SELECT id, phone1_new FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "<null>"}, {"2", "<null>"}, {"3", "09121111111"}}));
}

TEST(Migration, CustomerPhoneRepairRecoversFromActivityAndArchive) {
    TempDir dir;
    std::string file = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    std::string archive = dir.file("archive.db");
    {
        // The inner scope closes the archive before the next statement writes to it through
        // another handle.
        auto a = openFile(archive);
        migrateArchive(*a, true);
    }
    std::string err;
    // The archive copies carry the same ids as the customers in the main file, which is how a
    // customer finds its copy. Customer 3 gets two usable phones; customer 4's copy holds the
    // phone of customer 1.
    ASSERT_TRUE(execSql(archive, "INSERT INTO customers (id, phone1_new, phone2_new) VALUES "
                                 "(3, '09121000333', '02133333333'), (4, '09121000001', '')", &err)) << err;
    startMain(file, false, archive);
    // The sources are tried in order, activity log first and archive second, and a phone counts
    // only if no other customer holds it. When none is left, a '0' in phone1_new turns into NULL,
    // while unusable values in phone2_new and national_id_new turn into ''. Customer 4 shows both:
    // '0', NULL, NULL becomes NULL, '', ''.
    EXPECT_EQ(rows(file, "SELECT id, phone1_new, phone2_new, national_id_new FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  // untouched
                  {"1", "09121000001", "", "0011111111"},
                  // newest activity entry wins over the older one; "0" phone2 replaced; "-" national id cleared
                  {"2", "09121000002", "02177777777", ""},
                  // nothing in the activity log: the archive copy
                  {"3", "09121000333", "02133333333", ""},
                  // the archive's phone belongs to customer 1: not taken
                  {"4", "<null>", "", ""},
                  // the activity's phone belongs to customer 1: not taken
                  {"5", "<null>", "", ""}}));
    // Written although customers 4 and 5 ended without a phone, so an unsuccessful search counts
    // as done too.
    EXPECT_EQ(one(file, "SELECT value FROM app_settings WHERE key='customers_phone_repair_v2'"), "1");
    // An old phone1 of "0" takes the recovered phone; the "-..." placeholders stay as they were.
    EXPECT_EQ(rows(file, "SELECT phone1 FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"09121000001"}, {"-1700000000000000002"}, {"09121000333"}, {"-4"}, {"-5"}}));
}

TEST(Migration, CommissionDealTypesAreNormalised) {
    TempDir dir;
    std::string file = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    // The archive gets the same rows, so one list of expected values serves both files.
    std::string archive = makeFixture(dir, "middle-archive.db", kMiddleShape, kMiddleRows);
    startMain(file, false, archive);
    // The amounts 100 to 900 merely identify the rows. A recognised word decides by itself,
    // ignoring case and surrounding spaces. An unknown word is settled by the property at the
    // invoice's coordinates: 400 goes through invoice 1 to (35.70, 51.40), which is a rental.
    // Without an invoice, or with NULL, the result is 'sale'. Row 900 shows which rule comes
    // first: its invoice 2 belongs to a sale property, yet its own 'rental' stands.
    const std::vector<std::vector<std::string>> want = {
        {"100", "rental"},  // "اجاره"
        {"200", "sale"},    // "فروش"
        {"300", "sale"},    // " Sale "
        {"400", "rental"},  // "foo" on the invoice of a rental property
        {"500", "sale"},    // "foo" without an invoice
        {"600", "sale"},    // "bar" on the invoice of a sale property
        {"700", "rental"},  // "baz" on a property whose deal type is "اجاره"
        {"800", "sale"},    // NULL
        {"900", "rental"},
    };
    for (const auto& f : {file, archive}) {
        // The cast turns the REAL amount into "100" where rows() would otherwise give "100.0".
        EXPECT_EQ(rows(f, "SELECT CAST(commission_amount AS INTEGER), deal_type FROM commissions ORDER BY id"), want) << f;
        EXPECT_EQ(one(f, "SELECT value FROM app_settings WHERE key='commission_deal_type_normalized_v1'"), "1");
    }
}

TEST(Migration, DefaultTemplatesAreSeededOnceAndStayDeleted) {
    TempDir dir;
    std::string file = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    startMain(file, false);
    // Sorting by id puts the office's own template first, because the defaults are inserted after
    // it.
    auto templates = rows(file, "SELECT name, type, category, body FROM contract_templates ORDER BY id");
    // One template from the fixture plus four defaults. The test must stop on another size, since
    // the lines below index into the list.
    ASSERT_EQ(templates.size(), 5u);
    EXPECT_EQ(templates[0][0], "قالب من");
    EXPECT_EQ(templates[0][2], "contract");  // the column's default for templates of old files
    // Maps a category to the template's name and to the placeholders its body must contain. The
    // wording around the placeholders is not checked, so the text can be edited freely as long as
    // these remain.
    const std::map<std::string, std::pair<std::string, std::vector<std::string>>> want = {
        {"contract", {"قالب پیش‌فرض قرارداد فروش", {"{{date}}", "{{contract_id}}", "{{property.address}}",
                                                   "{{property.price}}", "{{seller.first_name}}", "{{buyer.first_name}}",
                                                   "{{agent.first_name}}"}}},
        {"match_report", {"قالب پیش‌فرض گزارش تطابق", {"{{report_date}}", "{{customer.first_name}}",
                                                      "{{customer.last_name}}", "{{matched_properties_html}}"}}},
        {"match_all_report", {"قالب پیش‌فرض گزارش تطابق کلی", {"{{report_date}}", "{{total_customers}}",
                                                              "{{customers_html}}"}}},
        {"invoice", {"قالب پیش‌فرض فاکتور", {"{{agency.name}}", "{{invoice.number}}", "{{invoice.status}}",
                                            "{{invoice.issue_date}}", "{{invoice.due_date}}", "{{items_table_html}}"}}},
    };
    // Starts at 1 to pass over the office's own template, which is no default and would fail the
    // checks on wording.
    for (size_t i = 1; i < templates.size(); ++i) {
        const auto& t = templates[i];
        auto it = want.find(t[2]);
        ASSERT_NE(it, want.end()) << t[2];
        EXPECT_EQ(t[0], it->second.first);
        EXPECT_EQ(t[1], "general");
        EXPECT_NE(t[3].find("dir=\"rtl\""), std::string::npos);
        for (const auto& v : it->second.second) EXPECT_NE(t[3].find(v), std::string::npos) << t[2] << " " << v;
        // Each category has a marker of its own, so a default can be recorded as seeded
        // independently of the other three.
        EXPECT_EQ(one(file, "SELECT value FROM app_settings WHERE key='seeded_default_template_" + t[2] + "'"), "1");
    }
    std::string err;
    // Removes the row but not its marker, as when an office deletes a template it doesn't want.
    ASSERT_TRUE(execSql(file, "DELETE FROM contract_templates WHERE category = 'invoice'", &err)) << err;
    startMain(file, false);
    // 5 - 1 = 4. A start that looked for missing categories instead of markers would insert the
    // invoice template again and give 5.
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM contract_templates"), "4");
}

// Default templates an office already has stay as the office has them, in an earlier wording too;
// only an office that never had a default gets today's text.
TEST(Migration, StoredDefaultTemplatesKeepTheirOlderWording) {
    TempDir dir;
    std::string file = dir.file("office.db");
    startMain(file, true);
    // Taken after the first start, so the later comparison would reveal a default inserted beside
    // the changed one.
    const std::string count = one(file, "SELECT COUNT(*) FROM contract_templates");
    std::string err;
    // Both name and body are replaced, so the row can no longer be recognised by its text as a
    // default. The two name pieces are joined by SQL here and by the C++ compiler in the
    // expectation below, giving the same string.
    ASSERT_TRUE(execSql(file, "UPDATE contract_templates SET name = 'قالب پیش' || 'فرض فاکتور', "
                              "body = '<p>متن قدیمی</p>' WHERE category = 'invoice'", &err)) << err;
    // The file now counts as an existing one, hence false: this is the ordinary start of an office
    // that already has its templates.
    startMain(file, false);
    EXPECT_EQ(rows(file, "SELECT name, body FROM contract_templates WHERE category = 'invoice'"),
              (std::vector<std::vector<std::string>>{{"قالب پیش" "فرض فاکتور", "<p>متن قدیمی</p>"}}));
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM contract_templates"), count);
}

TEST(Migration, SecondStartChangesNothing) {
    TempDir dir;
    std::string fresh = dir.file("fresh.db");
    startMain(fresh, true);
    std::string oldest = makeFixture(dir, "oldest.db", kOldestShape, kOldestRows);
    std::string middle = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    std::string archive = makeFixture(dir, "archive.db", kMiddleShape, kMiddleRows);
    startMain(oldest, false);
    // This start also migrates the archive, which therefore needs no first run of its own.
    startMain(middle, false, archive);
    for (const auto& f : {fresh, oldest, middle, archive}) {
        // The dump taken after the first start is the baseline. A stamp that the second start
        // still writes to user_version is outside the dump and doesn't count as a change.
        std::string first = wholeDump(f);
        if (f == middle) {
            // The middle file is restarted with its archive, as in its first start; without it the
            // path that reads the archive would not be repeated.
            startMain(f, false, archive);
        } else if (f == archive) {
            // The archive's turn comes after the restart of the middle file, so its baseline is
            // already the state after two migrations. It is opened alone here, to check
            // migrateArchive apart from the repairs.
            auto db = openFile(f);
            migrateArchive(*db, false);
        } else {
            startMain(f, false);
        }
        expectSameLines(wholeDump(f), first, f);
    }
}

TEST(Migration, InterruptedRepairRunsAgain) {
    TempDir dir;
    std::string file = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    startMain(file, false);
    // As if the previous start had stopped before the marker was written.
    std::string err;
    // The new row stands in for one the stopped repair had not reached. The older commissions are
    // already in their final form, so the repeated run also has to accept values it has converted
    // before.
    ASSERT_TRUE(execSql(file, "DELETE FROM app_settings WHERE key = 'commission_deal_type_normalized_v1'; "
                              "INSERT INTO commissions (agent_id, deal_type) VALUES (1, 'اجاره')", &err)) << err;
    startMain(file, false);
    // The inserted row has the highest id, which is why the last one by id is read.
    EXPECT_EQ(one(file, "SELECT deal_type FROM commissions ORDER BY id DESC LIMIT 1"), "rental");
    // With the marker in place the same value stays as it is.
    ASSERT_TRUE(execSql(file, "INSERT INTO commissions (agent_id, deal_type) VALUES (1, 'اجاره')", &err)) << err;
    startMain(file, false);
    // Shows that the marker and not the data decides: the repair does not look for convertible
    // rows once its marker exists.
    EXPECT_EQ(one(file, "SELECT deal_type FROM commissions ORDER BY id DESC LIMIT 1"), "اجاره");
}

// A file brought up to date records so; the next start takes the schema steps only when the record is
// missing or comes from another schema (an older build, or a file that never finished its migration).
TEST(Migration, SchemaStepsRunUntilTheFileIsStampedForThisSchema) {
    const std::string want = freshSchema();
    TempDir dir;
    std::string file = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    std::string err;
    // Stamped by some other build: migrated all the same.
    ASSERT_TRUE(execSql(file, "PRAGMA user_version = 12345", &err)) << err;
    // The schema is complete when this one start returns, as the comparison below confirms, even
    // though the file is not stamped yet. The stamp tells that the schema steps all succeeded, not
    // merely that the result looks right.
    startMain(file, false);
    std::string migrated = normalisedSchema(file);
    std::string oldIndex = "index idx_old_melk_phone on melk: CREATEINDEXidx_old_melk_phoneONmelk(phone)\n";
    ASSERT_NE(migrated.find(oldIndex), std::string::npos);
    migrated.erase(migrated.find(oldIndex), oldIndex.size());
    expectSameLines(migrated, want, "middle");
    // This file's duplicate phones kept a unique index from being made before the repair cleaned them up:
    // a start with a failed step leaves no stamp, so the next one takes the steps again and finishes.
    EXPECT_EQ(one(file, "PRAGMA user_version"), "12345");
    // The duplicates are gone by now, so the steps all succeed on this run and the file gets its
    // stamp.
    startMain(file, false);
    std::string stamp = one(file, "PRAGMA user_version");
    EXPECT_NE(stamp, "0");
    EXPECT_NE(stamp, "12345");
    // A new file carries the same stamp; a new archive file another one (its steps differ).
    TempDir other;
    // A second directory keeps these files apart from the migrated one. Equal stamps on a new and
    // an upgraded file mean that the value depends on the schema steps and not on the file's
    // history.
    startMain(other.file("fresh.db"), true);
    EXPECT_EQ(one(other.file("fresh.db"), "PRAGMA user_version"), stamp);
    {
        auto archive = openFile(other.file("archive.db"));
        migrateArchive(*archive, true);
    }
    // Checked apart from the next line, because 0, the value of an unstamped file, would also
    // differ from the main stamp.
    EXPECT_NE(one(other.file("archive.db"), "PRAGMA user_version"), "0");
    EXPECT_NE(one(other.file("archive.db"), "PRAGMA user_version"), stamp);
    // With the stamp in place an index dropped behind the server's back stays dropped (the steps are
    // skipped); without it the start puts the index back.
    ASSERT_TRUE(execSql(file, "DROP INDEX idx_melk_lat_lng", &err)) << err;
    startMain(file, false);
    // A consequence to keep in mind when changing the schema: on a stamped file nothing compares
    // the actual tables and indexes with the expected ones, so a changed step reaches existing
    // files only if the stamp changes with it.
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_melk_lat_lng'"), "0");
    // Writing 0 puts the file back into the state of one that was never stamped.
    ASSERT_TRUE(execSql(file, "PRAGMA user_version = 0", &err)) << err;
    startMain(file, false);
    EXPECT_EQ(one(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_melk_lat_lng'"), "1");
    EXPECT_EQ(one(file, "PRAGMA user_version"), stamp);
}

// The data repairs keep their own markers: on a stamped main or archive file a repair whose marker is
// missing still runs.
TEST(Migration, RepairsRunOnStampedFiles) {
    TempDir dir;
    std::string file = dir.file("database.db"), archive = dir.file("archive.db");
    // Built as new files, so both get their stamps at once, unlike the middle fixture, which needs
    // a second start.
    startMain(file, true);
    {
        auto a = openFile(archive);
        migrateArchive(*a, true);
    }
    // Both files get the same treatment: the marker goes and one commission with the Persian deal
    // type is added, which leaves the stamp as it is.
    for (const auto& f : {file, archive}) {
        std::string err;
        ASSERT_TRUE(execSql(f, "DELETE FROM app_settings WHERE key = 'commission_deal_type_normalized_v1'; "
                               "INSERT INTO commissions (agent_id, deal_type) VALUES (1, 'اجاره')", &err))
            << err;
    }
    // A single start has to repair both files, the archive by way of the pointer passed to
    // runDataRepairs.
    startMain(file, false, archive);
    for (const auto& f : {file, archive})
        EXPECT_EQ(one(f, "SELECT deal_type FROM commissions ORDER BY id DESC LIMIT 1"), "rental") << f;
}

TEST(Migration, ReferencesNeverRefuseAChildRow) {
    TempDir dir;
    std::string fresh = dir.file("fresh.db");
    startMain(fresh, true);
    // The counterpart to the new file: its payment and image tables were declared with ON DELETE
    // CASCADE references, which migration has to replace.
    std::string middle = makeFixture(dir, "middle.db", kMiddleShape, kMiddleRows);
    startMain(middle, false);
    for (const auto& f : {fresh, middle}) {
        auto db = openFile(f);  // the server's connections: foreign keys on
        auto conn = db->acquire();
        // SQLite leaves foreign keys off unless a connection turns them on, and with them off the
        // checks below would pass whatever the tables declare. A failed query gives -1 and so
        // doesn't pass as 1.
        ASSERT_EQ(queryInt(*conn, "PRAGMA foreign_keys").value_or(-1), 1);
        // An image of coordinates without a property, a payment without invoice, transaction or account.
        EXPECT_TRUE(conn->exec("INSERT INTO property_images (property_lat, property_lng, file_path, original_name, "
                               "mime_type, file_size) VALUES (1.5, 2.5, 'p', 'o', 'image/png', 1)")
                        .ok)
            << f;
        Status s = conn->exec("INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount) "
                              "VALUES (999, 999, 0, 5)");
        EXPECT_TRUE(s.ok) << f << " " << s.error;
        // Deleting a property or an invoice leaves the rows pointing at it alone.
        s = conn->exec("INSERT INTO melk (Type, lat, lng) VALUES ('1', 1.5, 2.5); DELETE FROM melk WHERE lat = 1.5");
        EXPECT_TRUE(s.ok) << f << " " << s.error;
        EXPECT_EQ(queryInt(*conn, "SELECT COUNT(*) FROM property_images WHERE property_lat = 1.5").value_or(-1), 1);
        EXPECT_TRUE(conn->exec("DELETE FROM invoices").ok);
        // The middle file holds the fixture's payment and the one just added, so 2; the new file
        // has just the added one. Under the old cascade the fixture's payment would have gone with
        // invoice 1.
        EXPECT_EQ(queryInt(*conn, "SELECT COUNT(*) FROM invoice_payments").value_or(-1), f == middle ? 2 : 1);
    }
    // The permission list of an agent still goes with the agent.
    auto db = openFile(fresh);
    auto conn = db->acquire();
    // The counterpart of the loop above: here the cascade is wanted, so the reference from
    // agent_permissions to agents has to stay in force when the other references are loosened.
    ASSERT_TRUE(conn->exec("INSERT INTO agents (id, username) VALUES (7, 'u7'); "
                           "INSERT INTO agent_permissions (agent_id) VALUES (7); DELETE FROM agents WHERE id = 7")
                    .ok);
    EXPECT_EQ(queryInt(*conn, "SELECT COUNT(*) FROM agent_permissions").value_or(-1), 0);
}

TEST(Migration, RealServerStartsOnAnOldFile) {
    TempDir dir;
    // The file has to be called database.db, the name under which the server finds its main file
    // in the directory passed to start.
    makeFixture(dir, "database.db", kMiddleShape, kMiddleRows);
    testing::TestServer server;
    ASSERT_TRUE(server.start({}, {}, dir.path())) << server.lastError();
    std::string token = server.loginAdmin();
    ASSERT_FALSE(token.empty());
    auto r = server.get("/get_all", token);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(r.json().is_array());
    // The three properties of the fixture, read through the HTTP interface, so the migrated
    // columns have to suit the server's own queries too.
    EXPECT_EQ(r.json().size(), 3u);
    EXPECT_EQ(r.json()[0]["Address"], "اجاره ای");
    // The server is stopped before the file is dumped, so it no longer writes while the tables are
    // read one after another.
    server.stop();
    // Taken after the login and the request, so whatever they stored belongs to the baseline. No
    // request follows the second start, which leaves starting and stopping as the only source of a
    // difference.
    std::string first = wholeDump(dir.file("database.db"));
    ASSERT_TRUE(server.start({}, {}, dir.path())) << server.lastError();
    server.stop();
    expectSameLines(wholeDump(dir.file("database.db")), first, "second start");
}

}  // namespace
}  // namespace dravo::db
