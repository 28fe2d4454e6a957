// The activity log list and reverting entries of every action and entity type: each revert must bring back
// the row exactly as it was.
#include <functional>

#include "properties/tests/office_fixture.h"
#include "text/text.h"

namespace dravo::officetest {
namespace {

using nlohmann::json;

// Has to match books::kRowGone letter for letter. It is a separate copy, so a change to the
// server's message must be made here too.
constexpr const char* kRowGone = "رکورد این تغییر دیگر وجود ندارد و بازگردانی ممکن نیست";

// Adds two kinds of helper to the office fixture: snapshots of a row as text, for comparing before
// and after, and log entries written straight into the table, for reverting changes that no
// request made.
class RevertHttp : public Office {
protected:
    // The names come from the live schema, so a column added later is compared without touching
    // the tests. The list is joined and split at commas, which relies on no column name holding
    // one.
    std::vector<std::string> columns(const std::string& table) {
        return split(query("SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')"), ',');
    }
    // Every column of the row as quoted SQL values; "" when there is no row.
    std::string rowText(const std::string& table, const std::string& where, const std::vector<std::string>& skip = {}) {
        // Builds one SQL expression over the columns. For the types row 7 the result reads
        // id=7|name='ویلا'|icon='#ff0000'. quote() keeps NULL, '' and a number apart from the same
        // digits as text, and it stops a single NULL from turning the whole concatenation into
        // NULL.
        std::string expr;
        for (const auto& c : columns(table)) {
            if (std::find(skip.begin(), skip.end(), c) != skip.end()) continue;
            if (!expr.empty()) expr += " || '|' || ";
            expr += "'" + c + "=' || quote(\"" + c + "\")";
        }
        return query("SELECT " + expr + " FROM " + table + " WHERE " + where);
    }
    // A rowText() result without the columns in `skip`.
    static std::string rowTextOf(const std::string& row, const std::vector<std::string>& skip) {
        // Works on the text alone, so it can trim a snapshot of a row that has changed or gone
        // since. The name is what stands before the first '='. Parts are cut at '|', so the value
        // of a skipped column must not contain one.
        std::string expected;
        for (const auto& part : split(row, '|')) {
            auto name = part.substr(0, part.find('='));
            if (std::find(skip.begin(), skip.end(), name) == skip.end())
                expected += (expected.empty() ? "" : "|") + part;
        }
        return expected;
    }
    // A JSON object of every column of the row, named as the columns are.
    std::string columnsRecord(const std::string& table, int64_t id) {
        // In each pair the single-quoted name is the JSON key and the double-quoted one the
        // column, as in 'name', "name". A NULL column becomes a JSON null, so the record still
        // tells it from an empty string.
        std::string expr;
        for (const auto& c : columns(table)) expr += (expr.empty() ? "" : ", ") + ("'" + c + "', \"" + c + "\"");
        return query("SELECT json_object(" + expr + ") FROM " + table + " WHERE id = " + std::to_string(id));
    }
    // Bypasses the routes, so an entry can carry an action, entity or JSON text that no request
    // would log. The id is read back as MAX(id), which holds as long as nothing else logs between
    // the two statements.
    int64_t addEntry(const std::string& action, const std::string& entity, const std::string& entityId,
                     const std::string& oldValues, const std::string& newValues = "{}") {
        std::string err;
        std::string sql = "INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, "
                          "new_values) VALUES (1, 'مدیر سیستم', " +
                          quote(action) + ", " + quote(entity) + ", " + quote(entityId) + ", " + quote(oldValues) +
                          ", " + quote(newValues) + ")";
        EXPECT_TRUE(testing::execSql(dbFile(), sql, &err)) << err;
        return std::stoll(query("SELECT MAX(id) FROM activity_log"));
    }
    // Makes an SQL literal by doubling single quotes, so it's becomes 'it''s'. The JSON records
    // need this as their values may contain quotes.
    static std::string quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // An empty token stands for the admin, so only the permission test has to pass one.
    HttpResult revert(int64_t id, const std::string& token = {}) {
        return server.post("/revert_activity/" + std::to_string(id), json::object(), token.empty() ? admin : token);
    }
};

// One entity kind: how to make its row, change it, and write its logged record.
struct EntityCase {
    // The id is repeated inside the SQL texts of a case, so changing it means changing them as
    // well.
    std::string entity, table;
    int64_t id;
    std::string insert;  // creates the row
    std::string modify;  // changes it (the update that is then reverted)
    std::string recordSql;  // SELECT of the logged record; empty: all columns by name
    // When false, the test expects reverts of "create" and "delete" entries to be turned down, so
    // the flag states a rule and does not merely skip a check.
    bool createDelete;
    // When false, reverting an "update" entry must answer 500 with the unknown entity type
    // message.
    bool update;
    std::vector<std::string> skipOnDelete;  // columns a restored row cannot carry
    std::vector<std::string> skipOnUpdate = {};  // columns the revert itself rewrites
};

// The cases share one database and run in order: the salary case adds agent 50, whose id later
// rows use. Figures the server recomputes must already be right in the insert, or an exact
// comparison fails. Account 6 has 1000 at the start, no transactions and a balance of 1000;
// account 16 starts at 0 and stands at -700 after the confirmed expense of 700. Commission 12 is
// set to paid without any payout, so its guard lets the old status "approved" return.
const std::vector<EntityCase>& entityCases() {
    static const std::vector<EntityCase> cases = {
        {"type", "types", 7, "INSERT INTO types (id, name, icon) VALUES (7, 'ویلا', '#ff0000')",
         "UPDATE types SET name = 'x', icon = 'y' WHERE id = 7",
         "SELECT json_object('Id', id, 'Name', name, 'Icon', icon) FROM types WHERE id = 7", true, true, {}},
        {"salary", "salaries", 3,
         "INSERT INTO agents (id, first_name, last_name, username, role, is_active) VALUES (50, 'رضا', 'راد', "
         "'reza50', 'agent', 1);"
         "INSERT INTO salaries (id, agent_id, year, month, base_salary, commission_total, advances, deductions, bonus, "
         "net_payable, status, paid_date, notes, created_at, updated_at) VALUES (3, 50, 1403, 5, 1000, 200, 50, 10, 5, "
         "1145, 'pending', NULL, 'n', '2024-08-01 09:00:00', '2024-08-02 09:00:00')",
         "UPDATE salaries SET bonus = 99, paid_date = '2024-08-01', notes = 'changed' WHERE id = 3",
         "SELECT json_object('id', id, 'agent_id', agent_id, 'year', year, 'month', month, 'base_salary', "
         "base_salary, 'commission_total', commission_total, 'advances', advances, 'deductions', deductions, "
         "'bonus', bonus, 'net_payable', net_payable, 'status', status, 'paid_date', json_object('String', "
         "COALESCE(paid_date, ''), 'Valid', json(CASE WHEN paid_date IS NULL THEN 'false' ELSE 'true' END)), "
         "'notes', notes, 'created_at', created_at, 'updated_at', updated_at, 'agent_name', 'رضا راد') "
         "FROM salaries WHERE id = 3",
         true, true, {}},
        {"invoice", "invoices", 4,
         "INSERT INTO invoices (id, invoice_number, customer_id, issue_date, due_date, total_amount, paid_amount, "
         "status, property_lat, property_lng, notes, created_at, updated_at) VALUES (4, 'INV-0004', 9, '2024-01-01', "
         "'2024-02-01', 500, 0, 'issued', 35.5, 51.5, 'n', '2024-01-01 08:00:00', '2024-01-01 08:30:00')",
         "UPDATE invoices SET status = 'paid', due_date = NULL, property_lat = 0 WHERE id = 4", "",
         true, true, {}},
        {"customer", "customers", 11,
         "INSERT INTO customers (id, first_name, last_name, phone1, phone2, national_id, email, address, notes, "
         "budget_min, budget_max, desired_location, desired_type, size_min, size_max, prepaid_budget_min, "
         "prepaid_budget_max, monthly_rent_min, monthly_rent_max, desired_deal_type, agent_id, phone1_new, phone2_new, "
         "national_id_new) VALUES (11, 'سارا', 'کریمی', '09120000011', NULL, 1234567890, 's@x.ir', 'Tehran', 'vip', "
         "100, 900, 'north', '2', 50, 120, 0, 0, 0, 0, 'sale', 50, '09120000011', '', '1234567890')",
         "UPDATE customers SET first_name = 'x', phone1_new = '0999', budget_max = 1, desired_type = '5', agent_id = 0 "
         "WHERE id = 11",
         "SELECT json_object('id', id, 'First_name', first_name, 'Last_name', last_name, 'Phone1', phone1_new, "
         "'Phone2', phone2_new, 'National_id', national_id_new, 'Email', email, 'Notes', notes, 'Address', address, "
         "'budget_min', budget_min, 'budget_max', budget_max, 'desired_location', desired_location, 'desired_type', "
         "CAST(desired_type AS INTEGER), 'size_min', size_min, 'size_max', size_max, 'agent_id', agent_id, "
         "'prepaid_budget_min', prepaid_budget_min, 'prepaid_budget_max', prepaid_budget_max, 'monthly_rent_min', "
         "monthly_rent_min, 'monthly_rent_max', monthly_rent_max, 'desired_deal_type', desired_deal_type) "
         "FROM customers WHERE id = 11",
         true, true, {}},
        {"contract", "contracts", 5,
         "INSERT INTO contracts (id, template_id, property_lat, property_lng, content, created_at, rent_start_date, "
         "rent_end_date, rent_duration_days, notification_days_before, updated_at) VALUES (5, 2, 35.5, 51.5, "
         "'<p>text</p>', '2024-03-01 10:00:00', '2024-03-01', '2025-03-01', 365, 30, '2024-03-01 10:00:00')",
         "", "", true, false, {}},
        {"bank_account", "bank_accounts", 6,
         "INSERT INTO bank_accounts (id, name, account_number, bank_name, initial_balance, current_balance, currency, "
         "is_active, notes, created_at, updated_at) VALUES (6, 'اصلی', '123-45', 'ملت', 1000, 1000, 'IRR', 1, 'n', "
         "'2024-01-01 00:00:00', '2024-01-05 00:00:00')",
         "UPDATE bank_accounts SET name = 'x', current_balance = 0, is_active = 0 WHERE id = 6", "", true, true, {}},
        {"salary_config", "agent_salary_config", 8,
         "INSERT INTO agent_salary_config (id, agent_id, base_salary, commission_rate, is_active, created_at, "
         "updated_at) VALUES (8, 50, 20000000, 12.5, 1, '2024-01-01 00:00:00', '2024-01-01 00:00:00')",
         "UPDATE agent_salary_config SET base_salary = 1, commission_rate = 0, is_active = 0 WHERE id = 8",
         "SELECT json_object('id', id, 'agent_id', agent_id, 'base_salary', base_salary, 'commission_rate', "
         "commission_rate, 'is_active', json(CASE WHEN is_active THEN 'true' ELSE 'false' END), 'created_at', "
         "created_at, 'updated_at', updated_at) FROM agent_salary_config WHERE id = 8",
         true, true, {}},
        {"contract_template", "contract_templates", 9,
         "INSERT INTO contract_templates (id, name, type, category, body, created_at, updated_at) VALUES (9, "
         "'پیامک خوشامد', 'general', 'sms', 'سلام {{name}}', '2024-01-01 00:00:00', '2024-01-01 00:00:00')",
         "UPDATE contract_templates SET name = 'x', body = 'y', category = 'contract' WHERE id = 9", "", true, true, {}},
        {"commission", "commissions", 12,
         "INSERT INTO commissions (id, agent_id, transaction_id, invoice_id, deal_type, deal_amount, commission_amount, "
         "percentage, status, paid_date, notes, created_at, updated_at, agency_commission_amount) VALUES (12, 50, 0, "
         "4, 'rental', 1000, 25, 2.5, 'approved', NULL, 'n', '2024-01-01 00:00:00', '2024-01-01 00:00:00', 75)",
         "UPDATE commissions SET deal_type = 'sale', commission_amount = 1, agency_commission_amount = 2, status = "
         "'paid', notes = 'x' WHERE id = 12",
         "", false, true, {}},
        {"transaction", "transactions", 13,
         "INSERT INTO bank_accounts (id, name, initial_balance, current_balance) VALUES (16, 'tx', 0, -700);"
         "INSERT INTO transactions (id, type, category_id, amount, description, transaction_date, property_lat, "
         "property_lng, customer_id, contract_id, agent_id, bank_account_id, status, notes, created_at, updated_at) "
         "VALUES (13, 'expense', 3, 700, 'rent', '2024-05-05', 35.5, 51.5, 11, 5, 50, 16, 'confirmed', 'n', "
         "'2024-05-05 00:00:00', '2024-05-05 00:00:00')",
         "UPDATE transactions SET type = 'income', amount = 1, description = 'x', status = 'draft', customer_id = 0 "
         "WHERE id = 13",
         "", false, true, {}, {"updated_at"}},
        {"salary_advance", "salary_advances", 14,
         "INSERT INTO salary_advances (id, agent_id, amount, request_date, repay_month, repay_year, status, notes, "
         "created_at, updated_at) VALUES (14, 50, 300, '2024-02-02', 6, 1403, 'approved', 'n', '2024-02-02 00:00:00', "
         "'2024-02-02 00:00:00')",
         "UPDATE salary_advances SET amount = 1, repay_month = 1, status = 'deducted', notes = 'x' WHERE id = 14", "",
         false, true, {}},
        {"transaction_category", "transaction_categories", 15,
         "INSERT INTO transaction_categories (id, name, type, icon, created_at) VALUES (15, 'کمیسیون', 'income', '💰', "
         "'2024-01-01 00:00:00')",
         "UPDATE transaction_categories SET name = 'x', type = 'expense', icon = '' WHERE id = 15", "", false, true,
         {}},
    };
    return cases;
}

// Each case takes one row through up to three reverts, and each step leaves what the next one
// needs: the update revert restores the original, the delete revert brings it back after a
// deletion, and the create revert removes it for good. Running them in another order would compare
// against the wrong state.
TEST_F(RevertHttp, EveryEntityTypeComesBackExactly) {
    for (const auto& c : entityCases()) {
        SCOPED_TRACE(c.entity);
        const std::string where = "id = " + std::to_string(c.id);
        exec(c.insert);
        const std::string original = rowText(c.table, where);
        ASSERT_FALSE(original.empty());
        // Taken before the row is modified, because this is the old state the log entry has to
        // hold. Cases without their own SELECT log the plain column names.
        const std::string record = c.recordSql.empty() ? columnsRecord(c.table, c.id) : query(c.recordSql);
        ASSERT_FALSE(record.empty());

        if (c.update) {
            exec(c.modify);
            // Makes sure the modification took effect. Otherwise the comparison after the revert
            // would succeed even if the revert did nothing.
            ASSERT_NE(rowText(c.table, where), original);
            auto r = revert(addEntry("update", c.entity, std::to_string(c.id), record));
            ASSERT_EQ(r.status, 200) << r.body;
            // Both sides lose the same columns. For a transaction that is updated_at, which the
            // revert through the booking rules writes anew.
            EXPECT_EQ(rowText(c.table, where, c.skipOnUpdate), rowTextOf(original, c.skipOnUpdate));
        } else {
            // The contract case ends here: its row was not modified, and the entry must be turned
            // down before anything is written.
            auto r = revert(addEntry("update", c.entity, std::to_string(c.id), record));
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.json(), (json{{"error", "unknown entity type: " + c.entity}}));
        }

        if (c.createDelete) {
            // Deleted by plain SQL, so the route adds no log entry and the entry made below is the
            // one under test.
            exec("DELETE FROM " + c.table + " WHERE " + where);
            auto r = revert(addEntry("delete", c.entity, std::to_string(c.id), record));
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(rowText(c.table, where, c.skipOnDelete), rowTextOf(original, c.skipOnDelete));

            // The row restored just above is what this entry removes. A "create" has no old state,
            // so the record goes into new_values and old_values stays "{}".
            r = revert(addEntry("create", c.entity, std::to_string(c.id), "{}", record));
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(rowText(c.table, where), "");
        } else {
            // The element type is std::string although the list holds literals, so the comparison
            // with "delete" below compares text and not pointers.
            for (const std::string action : {"create", "delete"}) {
                auto r = revert(addEntry(action, c.entity, std::to_string(c.id), record));
                // A deleted advance is not brought back (it may already have been deducted from a salary).
                if (c.entity == "salary_advance" && action == "delete") {
                    EXPECT_EQ(r.status, 400);
                    EXPECT_EQ(r.json(), (json{{"error", "بازگردانی حذف پیش‌پرداخت ممکن نیست؛ آن را دوباره ثبت کنید"}}));
                    // Skips the general expectation below, which would demand a 500. The "create"
                    // entry of an advance still goes through it and is an unknown type like the
                    // others.
                    continue;
                }
                EXPECT_EQ(r.status, 500) << action;
                EXPECT_EQ(r.json(), (json{{"error", "unknown entity type: " + c.entity}})) << action;
            }
        }
    }
}

TEST_F(RevertHttp, AccountEntriesAreRefusedAndCustomersFollowTheirStorageRules) {
    // Accounts never come back through the event log, with or without a password in the entry.
    const json refusal = {{"error", "بازگردانی تغییرات مشاوران و دسترسی‌ها ممکن نیست؛ آن را در برگه مشاوران انجام دهید"}};
    for (const auto& [action, record] : std::vector<std::pair<std::string, std::string>>{
             {"delete", R"({"id":61,"first_name":"A","username":"u61","password":"secret61","is_active":1})"},
             {"update", R"({"first_name":"C","password":"other","role":"admin"})"},
             {"create", "{}"}}) {
        auto refused = revert(addEntry(action, "agent", "61", record));
        EXPECT_EQ(refused.status, 400) << action;
        EXPECT_EQ(refused.json(), refusal) << action;
    }
    // Undoing the "delete" entry would have inserted agent 61, so the count shows that the refusal
    // came before any write.
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents WHERE id = 61"), "0");
    // An empty result means that no session was opened: the password in the logged record gives no
    // access.
    EXPECT_EQ(server.login("u61", "secret61"), "");

    // Customer legacy columns: an empty phone1 gets a unique "-<nanoseconds>", an empty phone2 and national
    // id become NULL, a textual national id stays text.
    auto r = revert(addEntry("delete", "customer", "70",
                        R"({"id":70,"First_name":"N","Phone1":"","Phone2":"","National_id":"AB12"})"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Read in order: the first character of the generated phone1, phone2 as NULL, the national id
    // and its storage type. quote() is needed around phone2, since joining a bare NULL would make
    // the whole result NULL.
    EXPECT_EQ(query("SELECT substr(phone1,1,1) || '|' || quote(phone2) || '|' || national_id || '|' || "
                    "typeof(national_id) FROM customers WHERE id = 70"),
              "-|NULL|AB12|text");
    // The request form's short names are understood as well.
    r = revert(addEntry("delete", "customer", "71", R"({"first":"F","last":"L","phone1":"0935","national":"","note":"z"})"));
    ASSERT_EQ(r.status, 200) << r.body;
    // The expected text is F and L, then 0935 twice, from phone1_new and from the legacy phone1,
    // then the note z. The empty national id ends it as NULL.
    EXPECT_EQ(query("SELECT first_name || last_name || phone1_new || phone1 || notes || quote(national_id) FROM "
                    "customers WHERE id = 71"),
              "FL09350935zNULL");
}

// Unlike the entries made by hand, these are logged by the property routes, so the test also
// covers that what the routes record is enough to rebuild the row.
TEST_F(RevertHttp, PropertyChangesMadeThroughTheRoutesRevertExactly) {
    auto body = property(35.25, 51.75);
    body["DivarPostID"] = "post-1";
    body["ShareCloud"] = 0;
    ASSERT_EQ(server.post("/create", body, admin).status, 200);
    // The id has to be picked up before the next request, because that request logs an entry of
    // its own and becomes the last activity.
    int64_t createId = lastActivity()["id"];
    const std::string where = "lat = 35.25 AND lng = 51.75";
    const std::string original = rowText("melk", where);

    auto edit = property(35.25, 51.75);
    edit["Address"] = "changed";
    edit["Status"] = "rented";
    edit["PublishWeb"] = 0;
    edit["ShareCloud"] = 1;
    edit["AgentID"] = 1;
    ASSERT_EQ(server.post("/edit", edit, admin).status, 200);
    int64_t editId = lastActivity()["id"];
    ASSERT_NE(rowText("melk", where), original);
    auto r = revert(editId);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (json{{"status", "ok"}}));
    // Compares the full row, so columns that the edit request did not name must match their
    // earlier values too.
    EXPECT_EQ(rowText("melk", where), original);
    // A single property revert has run so far, and it schedules two syncs with this reason.
    EXPECT_EQ(countLogLines({"sync scheduled", "reason=property_revert"}), 2);

    // The revert itself is logged and the entry marked.
    auto last = lastActivity();
    EXPECT_EQ(last["action"], "revert");
    EXPECT_EQ(last["entity_type"], "property");
    // Coordinates are logged with six decimals, so 35.25 and 51.75 read as 35.250000,51.750000.
    // The hand-made entry at the end of this test uses the same form.
    EXPECT_EQ(last["entity_id"], "35.250000,51.750000");
    EXPECT_EQ(last["old_values"], "{}");
    EXPECT_EQ(last["new_values"], R"({"reverted_activity_id":)" + std::to_string(editId) + "}");
    EXPECT_EQ(query("SELECT reverted FROM activity_log WHERE id = " + std::to_string(editId)), "1");

    // The mark set by the first revert stops the second one. Without it, repeating an old revert
    // could overwrite changes made since.
    auto twice = revert(editId);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.json(), (json{{"error", "این عملیات قبلاً بازگردانی شده است"}}));

    // The edit has been undone by now, so the row being deleted equals `original`, and the
    // restored row can be compared with the same snapshot.
    ASSERT_EQ(server.post("/delete", {{"Lat", 35.25}, {"Lng", 51.75}}, admin).status, 200);
    int64_t deleteId = lastActivity()["id"];
    EXPECT_EQ(rowText("melk", where), "");
    r = revert(deleteId);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(rowText("melk", where), original);

    // The oldest entry is still open: reverting the later edit and deletion marked only their own
    // entries.
    r = revert(createId);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(rowText("melk", where), "");
    // Nothing left to delete: the create entry of another property at the same place cannot be undone twice.
    auto again = revert(addEntry("create", "property", "35.250000,51.750000", "{}"));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json(), (json{{"error", kRowGone}}));
}

// Id 1 is the first id given in an empty table. The restored type must have it again, since a new
// id would break whatever refers to the type.
TEST_F(RevertHttp, PropertyTypesRevertThroughTheirRoutes) {
    ASSERT_EQ(server.post("/add_type", {{"Name", "مغازه"}, {"Icon", "#111111"}}, admin).status, 200);
    int64_t created = lastActivity()["id"];
    ASSERT_EQ(server.post("/edit_types", {{"Id", 1}, {"Name", "دفتر"}, {"Icon", "#222222"}}, admin).status, 200);
    int64_t edited = lastActivity()["id"];
    ASSERT_EQ(revert(edited).status, 200);
    EXPECT_EQ(server.get("/get_types", admin).body, R"([{"Id":1,"Name":"مغازه","Icon":"#111111"}])");
    ASSERT_EQ(server.post("/delete_type", {{"Id", 1}}, admin).status, 200);
    // The deletion is the newest entry at this moment, so lastActivity() names it. Any logged
    // request in between would make this revert a different one.
    ASSERT_EQ(revert(lastActivity()["id"]).status, 200);
    EXPECT_EQ(server.get("/get_types", admin).body, R"([{"Id":1,"Name":"مغازه","Icon":"#111111"}])");
    // The creation is undone last. Reverting it earlier would remove the row that the edit and
    // delete steps need.
    ASSERT_EQ(revert(created).status, 200);
    EXPECT_EQ(server.get("/get_types", admin).body, "[]");
}

TEST_F(RevertHttp, RevertingAnOlderEditWritesBackOnlyWhatThatEditChanged) {
    createProperty(35.5, 51.5);
    const std::string where = "lat = 35.5 AND lng = 51.5";
    auto edit = property(35.5, 51.5);
    edit["Price"] = 6000000;
    ASSERT_EQ(server.post("/edit", edit, admin).status, 200);
    // Kept because the withdrawal below is logged later, and the point of the test is to revert
    // the older of the two entries.
    int64_t priceEdit = lastActivity()["id"];
    // Later the listing is withdrawn from the website and from the inter-agency network.
    edit["PublishWeb"] = 0;
    edit["ShareCloud"] = 0;
    ASSERT_EQ(server.post("/edit", edit, admin).status, 200);
    int64_t withdrawal = lastActivity()["id"];

    auto r = revert(priceEdit);
    ASSERT_EQ(r.status, 200) << r.body;
    // The price edit changed 5000000 to 6000000 and nothing else, so just the price returns.
    // Writing back the entire logged record would also restore the older flags and publish the
    // withdrawn listing again; both must stay 0. The price reads 5000000.0 because SQLite prints a
    // real number that way.
    EXPECT_EQ(query("SELECT price || '|' || publish_web || '|' || share_cloud FROM melk WHERE " + where),
              "5000000.0|0|0");

    // Once the listing is gone, reverting an edit of it is a conflict that leaves the entry open.
    ASSERT_EQ(server.post("/delete", {{"Lat", 35.5}, {"Lng", 51.5}}, admin).status, 200);
    auto gone = revert(withdrawal);
    EXPECT_EQ(gone.status, 409);
    EXPECT_EQ(gone.json(), (json{{"error", kRowGone}}));
    // The entry stays unmarked, so it can still be reverted if the listing is brought back first.
    EXPECT_EQ(query("SELECT reverted FROM activity_log WHERE id = " + std::to_string(withdrawal)), "0");
}

TEST_F(RevertHttp, RefusalsAndFailures) {
    auto missing = revert(9999);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), (json{{"error", "activity not found"}}));

    struct Case {
        std::string action, entity, entityId, oldValues;
        int status;
        std::string error;
    };
    // The status tells the kinds of refusal apart: 400 for an action that has no undo, 409 when
    // the row is missing, and 500 when the entry cannot be applied, be it for its type, its id or
    // its record. A property id must be two numbers joined by a comma, so "35.1", "35.1;51" and
    // "abc,51" each fail, with different messages.
    const Case cases[] = {
        {"upload_images", "property", "1.000000,2.000000", "{}", 400, "cannot revert this action type"},
        {"revert", "type", "1", "{}", 400, "cannot revert this action type"},
        {"update", "app_settings", "map_layer", "{}", 500, "unknown entity type: app_settings"},
        {"create", "transaction", "3", "{}", 500, "unknown entity type: transaction"},
        {"delete", "zone", "3", "{}", 500, "unknown entity type: zone"},
        {"create", "property", "35.1", "{}", 500, "invalid entity_id for property"},
        {"update", "property", "35.1;51", "{}", 500, "invalid entity_id"},
        {"update", "property", "abc,51", "{}", 500,
         "invalid coordinates in entity_id: strconv.ParseFloat: parsing \"abc\": invalid syntax <nil>"},
        // The row has gone since: a conflict, answered with what the user can understand.
        {"update", "type", "12", R"({"Name":"x"})", 409, kRowGone},
        {"update", "property", "1.000000,2.000000", R"({"Address":"x"})", 409, kRowGone},
        {"update", "type", "1", "not json", 500, "invalid old_values: not a JSON object"},
        {"delete", "type", "1", R"({"Name":["a"]})", 500, "invalid value for Name in old values"},
    };
    for (const auto& c : cases) {
        int64_t id = addEntry(c.action, c.entity, c.entityId, c.oldValues);
        auto r = revert(id);
        EXPECT_EQ(r.status, c.status) << c.action << "/" << c.entity;
        EXPECT_EQ(r.json(), (json{{"error", c.error}})) << c.action << "/" << c.entity;
        // A refused or failed revert leaves the entry open.
        EXPECT_EQ(query("SELECT reverted FROM activity_log WHERE id = " + std::to_string(id)), "0");
    }
    // Only the cases answered with 500 are logged as failures: three unknown entity types, three
    // malformed property ids and two unusable records make 8. The 404, the two 400 and the two 409
    // answers do not count, so a new case with status 500 raises this number.
    EXPECT_EQ(countLogLines({"Revert failed"}), 8);

    // Only holders of activity:revert may revert; the agent role reads the log but cannot revert.
    std::string agent = addAgent("reader", "agent");
    int64_t id = addEntry("create", "type", "1", "{}");
    // Reading the log and reverting are separate permissions: the same token gets 200 here and 403
    // for the revert below.
    EXPECT_EQ(server.get("/activity_log", agent).status, 200);
    auto r = revert(id, agent);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (json{{"error", "شما دسترسی به این عملیات را ندارید"}}));
}

TEST_F(RevertHttp, LogIsPagedNewestFirstFromTheMainDatabase) {
    // The entries get entity ids 0 to 4. Newest first that is 4, 3, 2, 1, 0, so page 2 with two
    // per page holds 2 and 1, and five entries make three pages. The total of 5 holds only while
    // the fixture itself logs nothing.
    for (int i = 0; i < 5; ++i) addEntry("create", "type", std::to_string(i), "{}", "{\"n\":" + std::to_string(i) + "}");
    auto r = server.get("/activity_log?page=2&page_size=2", admin);
    ASSERT_EQ(r.status, 200);
    auto j = r.json();
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["page"], 2);
    EXPECT_EQ(j["page_size"], 2);
    EXPECT_EQ(j["total_pages"], 3);
    ASSERT_EQ(j["entries"].size(), 2u);
    EXPECT_EQ(j["entries"][0]["entity_id"], "2");
    EXPECT_EQ(j["entries"][1]["entity_id"], "1");
    const std::string& b = r.body;
    // Looks at the raw body, because the parsed json object sorts its keys and no longer shows the
    // order in which they were sent. rfind with position 0 matches at the very start or not at
    // all.
    EXPECT_EQ(b.rfind("{\"entries\":[{\"id\":", 0), 0u) << b;
    const char* order[] = {"\"agent_id\"", "\"agent_name\"", "\"action\"", "\"entity_type\"", "\"entity_id\"",
                           "\"old_values\"", "\"new_values\"", "\"created_at\"", "\"reverted\"", "\"total\"",
                           "\"page\"", "\"page_size\"", "\"total_pages\""};
    // Each search begins where the previous key was found, so a key that appears only earlier in
    // the body is not found and the test fails. The closing quote in the keys keeps "page" from
    // matching "page_size".
    size_t at = 0;
    for (const char* key : order) {
        size_t next = b.find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    // The values are sent as a string holding JSON text, not as a nested object.
    EXPECT_EQ(j["entries"][0]["new_values"], "{\"n\":2}");
    EXPECT_EQ(j["entries"][0]["agent_name"], "مدیر سیستم");
    EXPECT_EQ(j["entries"][0]["reverted"], 0);

    struct Case {
        std::string q;
        int page, pageSize;
    };
    // A missing, zero or unreadable page becomes 1. A missing, unreadable or negative page size
    // becomes the default 50, while one that is too large is cut to 100 and does not fall back to
    // the default.
    const Case cases[] = {{"", 1, 50}, {"?page=0", 1, 50}, {"?page=x&page_size=y", 1, 50}, {"?page_size=500", 1, 100},
                          {"?page_size=-3", 1, 50}};
    for (const auto& c : cases) {
        auto p = server.get("/activity_log" + c.q, admin).json();
        EXPECT_EQ(p["page"], c.page) << c.q;
        EXPECT_EQ(p["page_size"], c.pageSize) << c.q;
    }
    // A page past the end is an empty list and not an error. Five entries at the default size of
    // 50 still make one page.
    auto far = server.get("/activity_log?page=9", admin).json();
    EXPECT_EQ(far["entries"], json::array());
    EXPECT_EQ(far["total_pages"], 1);

    // Archive mode still shows the main database's log.
    auto archived = server.get("/activity_log?page_size=100", admin, {{"X-Database", "archive"}}).json();
    // Matches the total read at the start, which also shows that the list requests in between
    // added no entries.
    EXPECT_EQ(archived["total"], j["total"]);
}

}  // namespace
}  // namespace dravo::officetest
