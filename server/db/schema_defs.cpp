/*
 * Keeps the office schema as data and turns it into SQL. The table bodies and index statements
 * stand once in two constant lists, the look-ups return pointers into them, and the name lists
 * pick out groups of indexes. freshOrder joins both into the sequence that createDatabaseSchemaOn
 * runs on a new file, with each table ahead of its indexes. Triggers are built separately, because
 * their text depends on a marker key and a table of change tokens. Nothing here touches a
 * database; callers execute the SQL.
 */
#include "db/schema_defs.h"

namespace dravo::db::schema {
namespace {

// Local time as "YYYY-MM-DD HH:MM:SS" for column defaults. SQLite takes an expression as a default
// only in parentheses, so the outer pair must stay. These are macros because neighbouring string
// literals are joined at compile time, which a constant variable would not allow.
#define NOW "(datetime('now','localtime'))"
#define ID R"("id" INTEGER NOT NULL UNIQUE)"
// Has to close the body, since SQLite wants table constraints after all columns; the text before
// it must therefore end in a comma. On an INTEGER column this makes id the row id, and
// AUTOINCREMENT keeps the id of a deleted row from being given out again.
#define ID_KEY R"(PRIMARY KEY("id" AUTOINCREMENT))"

// Each entry is a table name and the text that goes between the parentheses of CREATE TABLE; for
// types the pieces join to "id", "name", "icon" and then the PRIMARY KEY clause. A change here
// reaches new tables only, because createTableSql leaves an existing one as it is. Many ids that
// point to other tables default to 0 instead of NULL, so a query has to treat 0 as no reference.
// Only agent_permissions declares a foreign key: deleting an agent removes its permission row.
const std::vector<TableDef> kTables = {
    {"melk",
     R"("Type" TEXT NOT NULL, "metraj" TEXT, "dimension" TEXT, "address" TEXT, "price" REAL, "lat" REAL, "lng" REAL,
        "phone" TEXT, "desc" TEXT, "water" INTEGER DEFAULT 0, "gas" INTEGER DEFAULT 0,
        "electricity" INTEGER DEFAULT 0, "agent_id" INTEGER DEFAULT 0, "status" TEXT DEFAULT 'available',
        "customer_id" INTEGER DEFAULT 0, "sold_to_customer_id" INTEGER DEFAULT 0, "prepaid_price" REAL DEFAULT 0,
        "monthly_rent" REAL DEFAULT 0, "deal_type" TEXT DEFAULT 'sale', "publish_web" INTEGER DEFAULT 0,
        "divar_post_id" TEXT NOT NULL DEFAULT '', "share_cloud" INTEGER NOT NULL DEFAULT 1)"},
    {"types", ID R"(, "name" TEXT NOT NULL, "icon" TEXT NOT NULL, )" ID_KEY},
    // phone1, phone2 and national_id are the legacy columns; the "_new" ones carry the values.
    {"customers", ID R"(, "first_name" TEXT, "last_name" TEXT, "phone1" TEXT, "phone2" TEXT, "national_id" TEXT,
        "email" TEXT, "address" TEXT, "notes" TEXT, "budget_min" REAL, "budget_max" REAL,
        "desired_location" TEXT DEFAULT '', "desired_type" TEXT DEFAULT '', "size_min" REAL DEFAULT 0,
        "size_max" REAL DEFAULT 0, "prepaid_budget_min" REAL DEFAULT 0, "prepaid_budget_max" REAL DEFAULT 0,
        "monthly_rent_min" REAL DEFAULT 0, "monthly_rent_max" REAL DEFAULT 0, "desired_deal_type" TEXT DEFAULT '',
        "agent_id" INTEGER DEFAULT 0, "phone1_new" TEXT, "phone2_new" TEXT, "national_id_new" TEXT, )" ID_KEY},
    {"agents", ID R"(, "first_name" TEXT, "last_name" TEXT, "phone" TEXT, "national_id" TEXT UNIQUE,
        "role" TEXT DEFAULT 'agent', "branch" TEXT, "username" TEXT UNIQUE, "password" TEXT,
        "is_active" INTEGER DEFAULT 1, "notes" TEXT, "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW R"(, "agency_share_percent" REAL DEFAULT 0, "last_login" TEXT, )" ID_KEY},
    {"contract_templates", ID R"(, "name" TEXT NOT NULL, "type" TEXT DEFAULT 'general',
        "category" TEXT DEFAULT 'contract', "body" TEXT NOT NULL DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"contracts", ID R"(, "template_id" INTEGER DEFAULT 0, "property_lat" REAL, "property_lng" REAL,
        "content" TEXT NOT NULL DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(, "rent_start_date" TEXT,
        "rent_end_date" TEXT, "rent_duration_days" INTEGER DEFAULT 0, "notification_days_before" INTEGER DEFAULT 30,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"transaction_categories", ID R"(, "name" TEXT NOT NULL, "type" TEXT NOT NULL DEFAULT 'income',
        "icon" TEXT DEFAULT '', "created_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"transactions", ID R"(, "type" TEXT NOT NULL DEFAULT 'income', "category_id" INTEGER DEFAULT 0,
        "amount" REAL NOT NULL DEFAULT 0, "description" TEXT NOT NULL DEFAULT '',
        "transaction_date" TEXT DEFAULT )" NOW R"(, "property_lat" REAL, "property_lng" REAL,
        "customer_id" INTEGER DEFAULT 0, "contract_id" INTEGER DEFAULT 0, "agent_id" INTEGER DEFAULT 0,
        "bank_account_id" INTEGER DEFAULT 0, "status" TEXT DEFAULT 'confirmed', "notes" TEXT DEFAULT '',
        "created_at" TEXT DEFAULT )" NOW R"(, "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"invoices", ID R"(, "invoice_number" TEXT NOT NULL, "customer_id" INTEGER DEFAULT 0,
        "issue_date" TEXT DEFAULT )" NOW R"(, "due_date" TEXT, "total_amount" REAL NOT NULL DEFAULT 0,
        "paid_amount" REAL NOT NULL DEFAULT 0, "status" TEXT DEFAULT 'draft', "property_lat" REAL,
        "property_lng" REAL, "notes" TEXT DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"invoice_items", ID R"(, "invoice_id" INTEGER NOT NULL, "description" TEXT NOT NULL DEFAULT '',
        "quantity" REAL NOT NULL DEFAULT 1, "unit_price" REAL NOT NULL DEFAULT 0, "total" REAL NOT NULL DEFAULT 0, )" ID_KEY},
    {"commissions", ID R"(, "agent_id" INTEGER NOT NULL, "transaction_id" INTEGER DEFAULT 0,
        "invoice_id" INTEGER DEFAULT 0, "deal_type" TEXT DEFAULT 'sale', "deal_amount" REAL DEFAULT 0,
        "commission_amount" REAL NOT NULL DEFAULT 0, "percentage" REAL DEFAULT 0, "status" TEXT DEFAULT 'pending',
        "paid_date" TEXT, "notes" TEXT DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW R"(, "agency_commission_amount" REAL DEFAULT 0, )" ID_KEY},
    {"zones", ID R"(, "name" TEXT NOT NULL, "color" TEXT NOT NULL DEFAULT '#3b82f6', "geojson" TEXT NOT NULL,
        "created_at" TEXT DEFAULT )" NOW R"(, "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"zone_agents", R"("zone_id" INTEGER NOT NULL, "agent_id" INTEGER NOT NULL, PRIMARY KEY("zone_id", "agent_id"))"},
    {"agent_salary_config", ID R"(, "agent_id" INTEGER NOT NULL UNIQUE, "base_salary" REAL NOT NULL DEFAULT 0,
        "commission_rate" REAL DEFAULT 0, "is_active" INTEGER DEFAULT 1, "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"salaries", ID R"(, "agent_id" INTEGER NOT NULL, "year" INTEGER NOT NULL, "month" INTEGER NOT NULL,
        "base_salary" REAL NOT NULL DEFAULT 0, "commission_total" REAL DEFAULT 0, "advances" REAL DEFAULT 0,
        "deductions" REAL DEFAULT 0, "bonus" REAL DEFAULT 0, "net_payable" REAL NOT NULL DEFAULT 0,
        "status" TEXT DEFAULT 'pending', "paid_date" TEXT, "notes" TEXT DEFAULT '',
        "created_at" TEXT DEFAULT )" NOW R"(, "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"salary_advances", ID R"(, "agent_id" INTEGER NOT NULL, "amount" REAL NOT NULL DEFAULT 0,
        "request_date" TEXT DEFAULT )" NOW R"(, "repay_month" INTEGER, "repay_year" INTEGER,
        "status" TEXT DEFAULT 'pending', "notes" TEXT DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    // The reference to melk(lat, lng) is not declared: melk has no key there, and with foreign keys on
    // every connection a declared one would make each image insert and each property delete fail.
    {"property_images", ID R"(, "property_lat" REAL NOT NULL, "property_lng" REAL NOT NULL,
        "file_path" TEXT NOT NULL, "original_name" TEXT NOT NULL, "mime_type" TEXT NOT NULL,
        "file_size" INTEGER NOT NULL, "display_order" INTEGER DEFAULT 0, "created_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"bank_accounts", ID R"(, "name" TEXT NOT NULL, "account_number" TEXT, "bank_name" TEXT,
        "initial_balance" REAL NOT NULL DEFAULT 0, "current_balance" REAL NOT NULL DEFAULT 0,
        "currency" TEXT DEFAULT 'IRR', "is_active" INTEGER DEFAULT 1, "notes" TEXT DEFAULT '',
        "created_at" TEXT DEFAULT )" NOW R"(, "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    // Invoice, transaction and account ids are plain references (0 means none, and payments are copied to
    // the archive before their transactions), so they are not declared as enforced foreign keys either.
    {"invoice_payments", ID R"(, "invoice_id" INTEGER NOT NULL, "transaction_id" INTEGER NOT NULL,
        "bank_account_id" INTEGER NOT NULL, "amount" REAL NOT NULL, "payment_date" TEXT DEFAULT )" NOW R"(,
        "notes" TEXT DEFAULT '', "created_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"app_settings", R"("key" TEXT NOT NULL UNIQUE, "value" TEXT NOT NULL DEFAULT '',
        "updated_at" TEXT DEFAULT )" NOW R"(, PRIMARY KEY("key"))"},
    {"sms_log", ID R"(, "recipient" TEXT NOT NULL DEFAULT '', "text" TEXT NOT NULL DEFAULT '',
        "trigger" TEXT NOT NULL DEFAULT 'manual', "related_id" TEXT NOT NULL DEFAULT '',
        "status" TEXT NOT NULL DEFAULT 'pending', "recid" TEXT NOT NULL DEFAULT '', "error" TEXT NOT NULL DEFAULT '',
        "created_at" TEXT DEFAULT )" NOW R"(, "sent_at" TEXT, )" ID_KEY},
    {"activity_log", R"("id" INTEGER PRIMARY KEY AUTOINCREMENT, "agent_id" INTEGER NOT NULL,
        "agent_name" TEXT NOT NULL, "action" TEXT NOT NULL, "entity_type" TEXT NOT NULL, "entity_id" TEXT NOT NULL,
        "old_values" TEXT, "new_values" TEXT, "created_at" TEXT DEFAULT )" NOW R"(, "reverted" INTEGER DEFAULT 0)"},
    // Showings of a listing (by its coordinates, as everywhere) to a customer by an agent. "start" is local
    // time as "YYYY-MM-DD HH:MM:SS", so text order is time order; "duration" is in minutes.
    {"visits", ID R"(, "lat" REAL NOT NULL, "lng" REAL NOT NULL, "customer_id" INTEGER NOT NULL DEFAULT 0,
        "agent_id" INTEGER NOT NULL DEFAULT 0, "start" TEXT NOT NULL, "duration" INTEGER NOT NULL DEFAULT 30,
        "status" TEXT NOT NULL DEFAULT 'planned', "notes" TEXT NOT NULL DEFAULT '',
        "outcome" TEXT NOT NULL DEFAULT '', "created_at" TEXT DEFAULT )" NOW R"(,
        "updated_at" TEXT DEFAULT )" NOW ", " ID_KEY},
    {"agent_permissions", R"("agent_id" INTEGER NOT NULL UNIQUE, "permissions" TEXT NOT NULL DEFAULT '[]',
        "updated_at" TEXT DEFAULT )" NOW R"(, PRIMARY KEY("agent_id"),
        FOREIGN KEY("agent_id") REFERENCES "agents"("id") ON DELETE CASCADE)"},
};

// Each entry holds the index name, its table and the full statement; the name stands twice and
// both must agree, as the look-ups use the first and SQLite the second. Column order decides what
// an index can serve: (agent_id, start) finds one agent's visits in time order, but not all visits
// by time. "trigger" is quoted because it is an SQL keyword. The two unique indexes treat blanks
// differently: phone1_new admits many NULLs but a single '', while national_id_new leaves NULL and
// '' out and admits any number of them.
const std::vector<IndexDef> kIndexes = {
    {"idx_property_images_lat_lng", "property_images",
     "CREATE INDEX IF NOT EXISTS idx_property_images_lat_lng ON property_images(property_lat, property_lng)"},
    {"idx_sms_log_dedup", "sms_log", "CREATE INDEX IF NOT EXISTS idx_sms_log_dedup ON sms_log(\"trigger\", related_id)"},
    {"idx_sms_log_created", "sms_log", "CREATE INDEX IF NOT EXISTS idx_sms_log_created ON sms_log(id)"},
    {"idx_melk_lat_lng", "melk", "CREATE INDEX IF NOT EXISTS idx_melk_lat_lng ON melk(lat, lng)"},
    {"idx_melk_agent_id", "melk", "CREATE INDEX IF NOT EXISTS idx_melk_agent_id ON melk(agent_id)"},
    {"idx_melk_type_status", "melk", "CREATE INDEX IF NOT EXISTS idx_melk_type_status ON melk(Type, status)"},
    {"idx_customers_agent_id", "customers", "CREATE INDEX IF NOT EXISTS idx_customers_agent_id ON customers(agent_id)"},
    {"idx_transactions_date_id", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_date_id ON transactions(transaction_date, id)"},
    {"idx_transactions_type_status_amount", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_type_status_amount ON transactions(type, status, amount)"},
    {"idx_transactions_created", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_created ON transactions(created_at)"},
    // The profit-and-loss report: confirmed rows grouped by category and type within a date range, read from
    // the index alone and already in group order.
    {"idx_transactions_pnl", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_pnl ON transactions(status, category_id, type, transaction_date, "
     "amount)"},
    {"idx_transactions_bank_account", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_bank_account ON transactions(bank_account_id)"},
    {"idx_transactions_category", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_category ON transactions(category_id)"},
    {"idx_transactions_customer", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_customer ON transactions(customer_id)"},
    {"idx_transactions_contract", "transactions",
     "CREATE INDEX IF NOT EXISTS idx_transactions_contract ON transactions(contract_id)"},
    {"idx_invoices_status_created", "invoices",
     "CREATE INDEX IF NOT EXISTS idx_invoices_status_created ON invoices(status, created_at)"},
    {"idx_invoices_created", "invoices", "CREATE INDEX IF NOT EXISTS idx_invoices_created ON invoices(created_at)"},
    {"idx_invoices_customer", "invoices", "CREATE INDEX IF NOT EXISTS idx_invoices_customer ON invoices(customer_id)"},
    // The workbook's invoice, item and payment sheets run newest first by these dates.
    {"idx_invoices_issue", "invoices", "CREATE INDEX IF NOT EXISTS idx_invoices_issue ON invoices(issue_date)"},
    {"idx_invoice_payments_date", "invoice_payments",
     "CREATE INDEX IF NOT EXISTS idx_invoice_payments_date ON invoice_payments(payment_date)"},
    {"idx_invoice_items_invoice", "invoice_items",
     "CREATE INDEX IF NOT EXISTS idx_invoice_items_invoice ON invoice_items(invoice_id)"},
    {"idx_invoice_payments_invoice", "invoice_payments",
     "CREATE INDEX IF NOT EXISTS idx_invoice_payments_invoice ON invoice_payments(invoice_id)"},
    {"idx_invoice_payments_transaction", "invoice_payments",
     "CREATE INDEX IF NOT EXISTS idx_invoice_payments_transaction ON invoice_payments(transaction_id)"},
    {"idx_commissions_status_created", "commissions",
     "CREATE INDEX IF NOT EXISTS idx_commissions_status_created ON commissions(status, created_at)"},
    {"idx_commissions_created", "commissions",
     "CREATE INDEX IF NOT EXISTS idx_commissions_created ON commissions(created_at)"},
    {"idx_commissions_agent", "commissions", "CREATE INDEX IF NOT EXISTS idx_commissions_agent ON commissions(agent_id)"},
    {"idx_commissions_invoice", "commissions",
     "CREATE INDEX IF NOT EXISTS idx_commissions_invoice ON commissions(invoice_id)"},
    {"idx_commissions_transaction", "commissions",
     "CREATE INDEX IF NOT EXISTS idx_commissions_transaction ON commissions(transaction_id)"},
    // The rental list's order, held apart from the contracts' long texts: a page is picked from it alone.
    {"idx_contracts_rent_end", "contracts",
     "CREATE INDEX IF NOT EXISTS idx_contracts_rent_end ON contracts(rent_end_date)"},
    {"idx_salaries_period_agent", "salaries",
     "CREATE INDEX IF NOT EXISTS idx_salaries_period_agent ON salaries(year, month, agent_id)"},
    {"idx_salary_advances_agent_status", "salary_advances",
     "CREATE INDEX IF NOT EXISTS idx_salary_advances_agent_status ON salary_advances(agent_id, status)"},
    {"idx_melk_customer", "melk", "CREATE INDEX IF NOT EXISTS idx_melk_customer ON melk(customer_id)"},
    {"idx_melk_sold_to", "melk", "CREATE INDEX IF NOT EXISTS idx_melk_sold_to ON melk(sold_to_customer_id)"},
    {"idx_activity_log_entity", "activity_log",
     "CREATE INDEX IF NOT EXISTS idx_activity_log_entity ON activity_log(entity_type, entity_id)"},
    // The log's rows are wide (each holds its record before and after): counting them and stepping over a
    // deep page's skipped ones read this narrow index instead of every row.
    {"idx_activity_log_id", "activity_log", "CREATE INDEX IF NOT EXISTS idx_activity_log_id ON activity_log(id)"},
    {"idx_sms_log_recipient", "sms_log", "CREATE INDEX IF NOT EXISTS idx_sms_log_recipient ON sms_log(recipient)"},
    {"idx_visits_start", "visits", "CREATE INDEX IF NOT EXISTS idx_visits_start ON visits(start)"},
    {"idx_visits_agent_start", "visits",
     "CREATE INDEX IF NOT EXISTS idx_visits_agent_start ON visits(agent_id, start)"},
    {"idx_visits_listing_start", "visits",
     "CREATE INDEX IF NOT EXISTS idx_visits_listing_start ON visits(lat, lng, start)"},
    {"idx_visits_customer", "visits", "CREATE INDEX IF NOT EXISTS idx_visits_customer ON visits(customer_id, start)"},
    // A list filtered by status seeks its page in time order here instead of sorting every visit of that status.
    {"idx_visits_status_start", "visits",
     "CREATE INDEX IF NOT EXISTS idx_visits_status_start ON visits(status, start)"},
    // An agent's list is always filtered by the agent: by status too, its page is sought here alone.
    {"idx_visits_agent_status_start", "visits",
     "CREATE INDEX IF NOT EXISTS idx_visits_agent_status_start ON visits(agent_id, status, start)"},
    // The SMS log filtered by status steps over a deep page's ids here, newest first, without reading the texts.
    {"idx_sms_log_status", "sms_log", "CREATE INDEX IF NOT EXISTS idx_sms_log_status ON sms_log(status, id)"},
    // The same for one trigger's messages: its ids newest first, where the dedup index holds them by related id.
    {"idx_sms_log_trigger", "sms_log", "CREATE INDEX IF NOT EXISTS idx_sms_log_trigger ON sms_log(\"trigger\", id)"},
    {"idx_customers_phone1_unique", "customers",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_phone1_unique ON customers(phone1_new)"},
    {"idx_customers_national_id_unique", "customers",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_national_id_unique ON customers(national_id_new) "
     "WHERE national_id_new IS NOT NULL AND national_id_new != ''"},
};

#undef NOW
#undef ID
#undef ID_KEY

}  // namespace

// The list lives as long as the program, so references and pointers into it stay valid. It is
// filled when the program starts, so the initialiser of a global in another source file must not
// rely on it.
const std::vector<TableDef>& tables() { return kTables; }
const std::vector<IndexDef>& indexes() { return kIndexes; }

// Exact, case-sensitive look-up. The result points into kTables: the caller does not own it and
// must not free it.
const TableDef* findTable(const std::string& name) {
    for (const auto& t : kTables)
        if (name == t.name) return &t;
    // Unknown names give null, so a caller with a name from outside has to test before using the
    // result.
    return nullptr;
}

// Works like findTable, on the name field alone: the SQL text is not searched, and an index
// present only in a database file is not found.
const IndexDef* findIndex(const std::string& name) {
    for (const auto& i : kIndexes)
        if (name == i.name) return &i;
    return nullptr;
}

// Builds the statement from the shared body, so a table created under another name gets the same
// columns, defaults and constraints. With t as types and as "types_copy" the result starts CREATE
// TABLE IF NOT EXISTS "types_copy" ("id" INTEGER; an empty as uses the table's own name. Indexes
// and triggers are not part of it and have to be created separately.
std::string createTableSql(const TableDef& t, const std::string& as) {
    return std::string("CREATE TABLE IF NOT EXISTS \"") + (as.empty() ? t.name : as) + "\" (" + t.body + ")";
}

// Each name must match one in kIndexes letter for letter, since freshOrder passes them to
// findIndex. Adding an index therefore takes two edits: its definition above and its name here or
// in one of the other lists.
const std::vector<const char*>& performanceIndexNames() {
    static const std::vector<const char*> names = {
        "idx_melk_lat_lng",
        "idx_melk_agent_id",
        "idx_melk_type_status",
        "idx_customers_agent_id",
        "idx_transactions_date_id",
        "idx_transactions_type_status_amount",
        "idx_transactions_created",
        "idx_transactions_pnl",
        "idx_transactions_bank_account",
        "idx_transactions_category",
        "idx_transactions_customer",
        "idx_transactions_contract",
        "idx_invoices_status_created",
        "idx_invoices_created",
        "idx_invoices_customer",
        "idx_invoices_issue",
        "idx_invoice_payments_date",
        "idx_invoice_items_invoice",
        "idx_invoice_payments_invoice",
        "idx_invoice_payments_transaction",
        "idx_commissions_status_created",
        "idx_commissions_created",
        "idx_commissions_agent",
        "idx_commissions_invoice",
        "idx_commissions_transaction",
        "idx_salaries_period_agent",
        "idx_salary_advances_agent_status",
        "idx_activity_log_id",
        "idx_contracts_rent_end",
        "idx_sms_log_status",
        "idx_sms_log_trigger",
    };
    return names;
}

// Indexes for finding what belongs to one customer, one logged record or one SMS recipient. They
// span melk, activity_log and sms_log, so those three tables must exist before the names are used
// to create anything.
const std::vector<const char*>& historyIndexNames() {
    static const std::vector<const char*> names = {"idx_melk_customer", "idx_melk_sold_to", "idx_activity_log_entity",
                                                   "idx_sms_log_recipient"};
    return names;
}

// The indexes of the visits table. CREATE INDEX fails without its table, so visits has to be
// created first.
const std::vector<const char*>& visitIndexNames() {
    // In each of them start is the last column: the columns before it are matched for equality and
    // the rows then come out in time order. With agent 7 and status 'planned', the last index
    // reads that agent's planned visits by start without sorting.
    static const std::vector<const char*> names = {"idx_visits_start", "idx_visits_agent_start",
                                                   "idx_visits_listing_start", "idx_visits_customer",
                                                   "idx_visits_status_start", "idx_visits_agent_status_start"};
    return names;
}

// The creation steps for a new file. SQLite refuses an index on a missing table, so a new index
// goes after its table; triggers are not part of the list. The pointers in the steps refer to
// kTables and kIndexes.
const std::vector<Step>& freshOrder() {
    // The lambda runs once, at the first call, so the look-ups by name are not repeated for the
    // next database file.
    static const std::vector<Step> order = [] {
        std::vector<Step> out;
        // One of the two pointers has to be set, and createDatabaseSchemaOn tests table first. A
        // misspelt name would leave both null, and the index pointer would then be followed.
        auto table = [&](const char* n) { out.push_back({findTable(n), nullptr}); };
        auto index = [&](const char* n) { out.push_back({nullptr, findIndex(n)}); };
        // No declared foreign key joins these tables, so their order among themselves is free;
        // what counts is that they precede the indexes further down.
        for (const char* n : {"melk", "types", "customers", "agents", "contract_templates", "contracts",
                              "transaction_categories", "transactions", "invoices", "invoice_items", "commissions",
                              "zones", "zone_agents", "agent_salary_config", "salaries", "salary_advances",
                              "property_images"})
            table(n);
        index("idx_property_images_lat_lng");
        for (const char* n : {"bank_accounts", "invoice_payments", "app_settings", "sms_log"}) table(n);
        index("idx_sms_log_dedup");
        index("idx_sms_log_created");
        // The activity log and the permission lists belong to every office file as well; creating them here
        // lets idx_activity_log_entity below succeed on a new file.
        table("activity_log");
        // Its foreign key refers to agents, which the first loop has already listed.
        table("agent_permissions");
        // These names reach across many tables, activity_log, sms_log and contracts among them, so
        // the loop has to follow the last table step.
        for (const char* n : performanceIndexNames()) index(n);
        for (const char* n : historyIndexNames()) index(n);
        // On a new file customers is empty, so neither unique index can meet duplicates; on a file
        // with data, equal phones would make the statement fail.
        index("idx_customers_phone1_unique");
        index("idx_customers_national_id_unique");
        return out;
    }();
    return order;
}

// Two kinds of trigger, both writing to app_settings, so that table must exist before a watched
// table is written to. The first sets a marker when a customer is added or changed; the second
// gives a table's token a new value at each change. A trigger runs inside the transaction of the
// write that fired it, so a rollback takes the marker or token back too.
const std::vector<TriggerDef>& mainTriggers() {
    // Only a marker already "1" is left alone, so a busy day costs one indexed look-up per written row.
    static const std::vector<TriggerDef> triggers = [] {
        const std::string key = std::string("'") + kCustomersChangedMarker + "'";
        std::vector<TriggerDef> out;
        // Deletes are left out: removing a customer does not set this marker.
        for (const char* event : {"INSERT", "UPDATE"}) {
            // Gives trg_customers_changed_insert and trg_customers_changed_update. The name
            // identifies the trigger in the file, so with IF NOT EXISTS an altered body under an
            // old name does not replace the one already there.
            std::string name = std::string("trg_customers_changed_") + (event[0] == 'I' ? "insert" : "update");
            // The marker goes to '1' with the first change, and later ones write nothing until it
            // is reset: adding 500 customers in a row costs 500 look-ups but one write here.
            // INSERT OR REPLACE depends on key being unique; the row is replaced whole, so
            // updated_at takes its default again.
            std::string sql = "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event +
                              " ON customers WHEN NOT EXISTS (SELECT 1 FROM app_settings WHERE key = " + key +
                              " AND value = '1') BEGIN INSERT OR REPLACE INTO app_settings (key, value) VALUES (" +
                              key + ", '1'); END";
            out.push_back({std::move(name), std::move(sql)});
        }
        // Must keep the order of change.triggers: position 0 names the insert trigger, 1 the
        // update trigger and 2 the delete trigger.
        const char* events[] = {"INSERT", "UPDATE", "DELETE"};
        for (const auto& change : kChangeTokens)
            for (size_t i = 0; i < 3; ++i) {
                std::string name = change.triggers[i];
                // The token says nothing except that it differs: comparing it with a remembered
                // value shows that the table changed, though not how often or in which order.
                // Without a WHEN clause the trigger fires for each row, so an UPDATE of 200 rows
                // writes the token 200 times. random() gives a signed 64-bit number, which the
                // TEXT column value stores as text.
                std::string sql = "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + events[i] + " ON " + change.table +
                                  " BEGIN INSERT OR REPLACE INTO app_settings (key, value) VALUES ('" + change.key +
                                  "', random()); END";
                out.push_back({std::move(name), std::move(sql)});
            }
        return out;
    }();
    return triggers;
}

}  // namespace dravo::db::schema
