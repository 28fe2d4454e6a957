/*
 * Undoes one activity log entry by turning its logged JSON back into SQL. revertActivity opens a
 * write transaction, loads the entry, turns away what may not be undone and passes the rest to
 * undo, which deletes a created row, inserts a deleted record or writes back an update's changed
 * columns. Column tables say which record member feeds which column, so entities with a numeric id
 * share one path, while properties, keyed by coordinates, have their own branches. Hooks from the
 * books namespace run around the shared writes and can take over or refuse. The reverted mark is
 * committed together with the undo.
 */
#include "activity/revert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "activity/revert_books.h"
#include "core/log.h"
#include "db/query_one.h"
#include "properties/json_fields.h"
#include "properties/property_store.h"
#include "text/text.h"
#include "visits/visit_rules.h"

namespace dravo::activity {
namespace {

using nlohmann::json;
using books::Change;
using books::Changes;
using books::kRowGone;
using books::Result;
using books::Value;

// Status 500 is the one revertActivity also writes to the server log; a conflict goes back to the
// client without a log line.
Result failed(std::string error) { return Result::fail(500, std::move(error)); }
Result conflict() { return Result::fail(409, kRowGone); }

// Decides how decodeValue turns a JSON member into a stored value. An absent or null member is
// accepted by every kind, but a value of the wrong shape makes the whole revert fail instead of
// being replaced by the default.
enum class Kind {
    Text,      // absent or null: ""
    Int,       // whole number or boolean; absent or null: 0
    Real,      // absent or null: 0
    NullText,  // text, or {"String", "Valid"}; empty, invalid, absent or null: NULL
};

// One column restored from a logged record: the record member (matched without regard to case, with an
// optional second name) that holds it. `optional` columns are left to their default when the member is absent.
struct Col {
    const char* column;
    Kind kind;
    const char* key;
    const char* alt = nullptr;
    bool optional = false;
};

// How one kind of entity with a numeric id is put back. The insert list rebuilds a deleted row,
// and the update list limits what undoing an update may touch. An empty update list means that
// updates of this entity cannot be reverted.
struct EntitySpec {
    const char* entityType;
    const char* table;
    bool createDelete;          // "create" and "delete" entries can be reverted
    std::vector<Col> insertCols;  // besides "id"
    std::vector<Col> updateCols;
};

// Optional, so an old record without a timestamp leaves the column out of the INSERT and the
// table's default applies, where a plain Text column would be written as an empty string.
const Col kCreatedAt{"created_at", Kind::Text, "created_at", nullptr, true};
const Col kUpdatedAt{"updated_at", Kind::Text, "updated_at", nullptr, true};

// The table is built once, on first use, and never changed afterwards, so the pointers findSpec
// returns stay valid for the life of the program.
const std::vector<EntitySpec>& specs() {
    static const std::vector<EntitySpec> all = [] {
        std::vector<EntitySpec> v;
        std::vector<Col> typeCols = {{"name", Kind::Text, "Name"}, {"icon", Kind::Text, "Icon"}};
        v.push_back({"type", "types", true, typeCols, typeCols});

        std::vector<Col> salaryCols = {
            {"agent_id", Kind::Int, "agent_id"},       {"year", Kind::Int, "year"},
            {"month", Kind::Int, "month"},             {"base_salary", Kind::Real, "base_salary"},
            {"commission_total", Kind::Real, "commission_total"}, {"advances", Kind::Real, "advances"},
            {"deductions", Kind::Real, "deductions"},  {"bonus", Kind::Real, "bonus"},
            {"net_payable", Kind::Real, "net_payable"}, {"status", Kind::Text, "status"},
            {"paid_date", Kind::NullText, "paid_date"}, {"notes", Kind::Text, "notes"}};
        // The timestamps go into the insert list only: a deleted row gets its old ones back, while
        // undoing an update does not write them. The lists below that add kCreatedAt and
        // kUpdatedAt follow the same split.
        std::vector<Col> salaryInsert = salaryCols;
        salaryInsert.push_back(kCreatedAt);
        salaryInsert.push_back(kUpdatedAt);
        v.push_back({"salary", "salaries", true, salaryInsert, salaryCols});

        std::vector<Col> invoiceCols = {
            {"customer_id", Kind::Int, "customer_id"},   {"issue_date", Kind::Text, "issue_date"},
            {"due_date", Kind::Text, "due_date"},         {"total_amount", Kind::Real, "total_amount"},
            {"paid_amount", Kind::Real, "paid_amount"},   {"property_lat", Kind::Real, "property_lat"},
            {"property_lng", Kind::Real, "property_lng"}, {"notes", Kind::Text, "notes"},
            {"status", Kind::Text, "status"}};
        // The invoice number is restored with a deleted invoice but is not among the update
        // columns, so undoing an update leaves the number as it is.
        std::vector<Col> invoiceInsert = {{"invoice_number", Kind::Text, "invoice_number"}};
        invoiceInsert.insert(invoiceInsert.end(), invoiceCols.begin(), invoiceCols.end());
        invoiceInsert.push_back(kCreatedAt);
        invoiceInsert.push_back(kUpdatedAt);
        v.push_back({"invoice", "invoices", true, invoiceInsert, invoiceCols});

        // Customer records carry capitalised names; the request form's short names are accepted as well.
        std::vector<Col> customerCols = {
            {"first_name", Kind::Text, "First_name", "first"},
            {"last_name", Kind::Text, "Last_name", "last"},
            {"phone1_new", Kind::Text, "Phone1"},
            {"phone2_new", Kind::Text, "Phone2"},
            {"national_id_new", Kind::Text, "National_id", "national"},
            {"email", Kind::Text, "Email"},
            {"notes", Kind::Text, "Notes", "note"},
            {"address", Kind::Text, "Address"},
            {"budget_min", Kind::Real, "budget_min"},
            {"budget_max", Kind::Real, "budget_max"},
            {"desired_location", Kind::Text, "desired_location"},
            {"desired_type", Kind::Text, "desired_type"},
            {"size_min", Kind::Real, "size_min"},
            {"size_max", Kind::Real, "size_max"},
            {"agent_id", Kind::Int, "agent_id"},
            {"prepaid_budget_min", Kind::Real, "prepaid_budget_min"},
            {"prepaid_budget_max", Kind::Real, "prepaid_budget_max"},
            {"monthly_rent_min", Kind::Real, "monthly_rent_min"},
            {"monthly_rent_max", Kind::Real, "monthly_rent_max"},
            {"desired_deal_type", Kind::Text, "desired_deal_type"}};
        v.push_back({"customer", "customers", true, customerCols, customerCols});

        std::vector<Col> contractInsert = {
            {"template_id", Kind::Int, "template_id"},
            {"property_lat", Kind::Real, "property_lat"},
            {"property_lng", Kind::Real, "property_lng"},
            {"content", Kind::Text, "content"},
            {"rent_start_date", Kind::NullText, "rent_start_date"},
            {"rent_end_date", Kind::NullText, "rent_end_date"},
            {"rent_duration_days", Kind::Int, "rent_duration_days"},
            {"notification_days_before", Kind::Int, "notification_days_before"},
            kCreatedAt,
            kUpdatedAt};
        // With no update columns, revertUpdate refuses a contract's update entry; only its
        // creation and deletion can be undone.
        v.push_back({"contract", "contracts", true, contractInsert, {}});

        std::vector<Col> bankCols = {
            {"name", Kind::Text, "name"},        {"account_number", Kind::Text, "account_number"},
            {"bank_name", Kind::Text, "bank_name"}, {"initial_balance", Kind::Real, "initial_balance"},
            {"current_balance", Kind::Real, "current_balance"}, {"currency", Kind::Text, "currency"},
            {"is_active", Kind::Int, "is_active"}, {"notes", Kind::Text, "notes"}};
        std::vector<Col> bankInsert = bankCols;
        bankInsert.push_back(kCreatedAt);
        bankInsert.push_back(kUpdatedAt);
        v.push_back({"bank_account", "bank_accounts", true, bankInsert, bankCols});

        std::vector<Col> salaryConfigCols = {{"base_salary", Kind::Real, "base_salary"},
                                             {"commission_rate", Kind::Real, "commission_rate"},
                                             {"is_active", Kind::Int, "is_active"}};
        // The agent is written only when a deleted row is inserted again, so undoing an update
        // cannot move a configuration to another agent.
        std::vector<Col> salaryConfigInsert = {{"agent_id", Kind::Int, "agent_id"}};
        salaryConfigInsert.insert(salaryConfigInsert.end(), salaryConfigCols.begin(), salaryConfigCols.end());
        salaryConfigInsert.push_back(kCreatedAt);
        salaryConfigInsert.push_back(kUpdatedAt);
        v.push_back({"salary_config", "agent_salary_config", true, salaryConfigInsert, salaryConfigCols});

        // The category is restored too when the record has one, so an SMS or report template comes back
        // where it was rather than among the contract templates.
        std::vector<Col> templateCols = {{"name", Kind::Text, "name"},
                                         {"type", Kind::Text, "type"},
                                         {"category", Kind::Text, "category", nullptr, true},
                                         {"body", Kind::Text, "body"}};
        std::vector<Col> templateInsert = templateCols;
        templateInsert.push_back(kCreatedAt);
        templateInsert.push_back(kUpdatedAt);
        v.push_back({"contract_template", "contract_templates", true, templateInsert, templateCols});

        std::vector<Col> visitCols = {
            {"lat", Kind::Real, "lat"},           {"lng", Kind::Real, "lng"},
            {"customer_id", Kind::Int, "customer_id"}, {"agent_id", Kind::Int, "agent_id"},
            {"start", Kind::Text, "start"},       {"duration", Kind::Int, "duration"},
            {"status", Kind::Text, "status"},     {"notes", Kind::Text, "notes"},
            {"outcome", Kind::Text, "outcome"}};
        std::vector<Col> visitInsert = visitCols;
        visitInsert.push_back(kCreatedAt);
        visitInsert.push_back(kUpdatedAt);
        v.push_back({"visit", "visits", true, visitInsert, visitCols});

        // From here on createDelete is false and the insert list is empty: these entities support
        // update entries only, and revertCreate and revertDelete answer them with "unknown entity
        // type".
        v.push_back({"commission", "commissions", false, {},
                     {{"deal_type", Kind::Text, "deal_type"},
                      {"deal_amount", Kind::Real, "deal_amount"},
                      {"commission_amount", Kind::Real, "commission_amount"},
                      {"agency_commission_amount", Kind::Real, "agency_commission_amount"},
                      {"percentage", Kind::Real, "percentage"},
                      {"status", Kind::Text, "status"},
                      {"notes", Kind::Text, "notes"}}});
        v.push_back({"transaction", "transactions", false, {},
                     {{"type", Kind::Text, "type"},
                      {"category_id", Kind::Int, "category_id"},
                      {"amount", Kind::Real, "amount"},
                      {"description", Kind::Text, "description"},
                      {"transaction_date", Kind::Text, "transaction_date"},
                      {"property_lat", Kind::Real, "property_lat"},
                      {"property_lng", Kind::Real, "property_lng"},
                      {"customer_id", Kind::Int, "customer_id"},
                      {"contract_id", Kind::Int, "contract_id"},
                      {"bank_account_id", Kind::Int, "bank_account_id"},
                      {"status", Kind::Text, "status"},
                      {"notes", Kind::Text, "notes"}}});
        v.push_back({"salary_advance", "salary_advances", false, {},
                     {{"amount", Kind::Real, "amount"},
                      {"repay_month", Kind::Int, "repay_month"},
                      {"repay_year", Kind::Int, "repay_year"},
                      {"status", Kind::Text, "status"},
                      {"notes", Kind::Text, "notes"}}});
        v.push_back({"transaction_category", "transaction_categories", false, {},
                     {{"name", Kind::Text, "name"}, {"type", Kind::Text, "type"}, {"icon", Kind::Text, "icon"}}});
        return v;
    }();
    return all;
}

// The property's 17 columns plus its two publishing flags, by coordinates.
const std::vector<Col>& propertyUpdateCols() {
    // The coordinates are not listed because they are the row's key: revertUpdate puts them in the
    // WHERE clause, and undoing an update never moves a property.
    static const std::vector<Col> cols = {
        {"Type", Kind::Int, "Type"},
        {"metraj", Kind::Text, "Metraj"},
        {"dimension", Kind::Text, "Dimension"},
        {"address", Kind::Text, "Address"},
        {"price", Kind::Real, "Price"},
        {"phone", Kind::Text, "Phone"},
        {"desc", Kind::Text, "Desc"},
        {"water", Kind::Int, "Water"},
        {"gas", Kind::Int, "Gas"},
        {"electricity", Kind::Int, "Electricity"},
        {"agent_id", Kind::Int, "AgentID"},
        {"status", Kind::Text, "Status"},
        {"customer_id", Kind::Int, "CustomerID"},
        {"sold_to_customer_id", Kind::Int, "SoldToCustomerID"},
        {"prepaid_price", Kind::Real, "PrepaidPrice"},
        {"monthly_rent", Kind::Real, "MonthlyRent"},
        {"deal_type", Kind::Text, "DealType"},
        {"publish_web", Kind::Int, "PublishWeb"},
        {"share_cloud", Kind::Int, "ShareCloud"},
    };
    return cols;
}

// Returns null for an unknown type and also for "property", which has no entry in the table;
// callers must deal with properties first.
const EntitySpec* findSpec(const std::string& entityType) {
    for (const auto& s : specs())
        if (entityType == s.entityType) return &s;
    return nullptr;
}

// Quoting is required, not cosmetic: the property column desc is an SQL keyword and would break
// the UPDATE if it were written bare.
std::string sqlName(const char* column) { return std::string("\"") + column + "\""; }

// The second name is tried only when the first finds nothing, so a customer record holding both
// First_name and first is restored from First_name.
const json* member(const json& record, const Col& c) {
    const json* v = fields::find(record, c.key);
    if (!v && c.alt) v = fields::find(record, c.alt);
    return v;
}

// A logged value as the column stores it.
Result decodeValue(const json* v, const Col& c, Value& out) {
    // The message names the record's member rather than the column, since that is what can be
    // looked up in the entry's old values.
    auto bad = [&] { return failed(std::string("invalid value for ") + c.key + " in old values"); };
    bool missing = !v || v->is_null();
    switch (c.kind) {
        case Kind::Text:
            // Numbers and booleans are accepted as text in their JSON spelling, so 12 becomes "12"
            // and true becomes "true"; objects and arrays are refused.
            if (missing) out = std::string();
            else if (v->is_string()) out = v->get<std::string>();
            else if (v->is_number() || v->is_boolean()) out = v->dump();
            else return bad();
            break;
        case Kind::Int: {
            int64_t n = 0;
            if (!missing && !fields::asInt(*v, n)) {
                // A number logged as text is accepted too, with blanks around it ignored: " 12 "
                // gives 12, while "abc" makes the revert fail.
                auto parsed = v->is_string() ? parseInt(trim(v->get<std::string>())) : std::nullopt;
                if (!parsed) return bad();
                n = *parsed;
            }
            out = n;
            break;
        }
        case Kind::Real: {
            double d = 0;
            if (!missing && !fields::asDouble(*v, d)) {
                auto parsed = v->is_string() ? parseDouble(trim(v->get<std::string>())) : std::nullopt;
                // Text that parses to infinity or NaN is refused here, so neither can reach a Real
                // column this way.
                if (!parsed || !std::isfinite(*parsed)) return bad();
                d = *parsed;
            }
            out = d;
            break;
        }
        case Kind::NullText:
            // NULL is set first and replaced only by usable text, so an empty string, or an object
            // whose Valid is false, ends as NULL without an error.
            out = std::monostate{};
            if (missing) break;
            if (v->is_string()) {
                if (!v->get<std::string>().empty()) out = v->get<std::string>();
            } else if (v->is_object()) {
                // A nullable date as the records send it: {"String": text, "Valid": bool}.
                const json* valid = fields::find(*v, "Valid");
                const json* text = fields::find(*v, "String");
                // Both members must have the right type as well as Valid being true. {"String":
                // "2024-01-05", "Valid": true} gives the date; the same object with false gives
                // NULL.
                if (valid && valid->is_boolean() && valid->get<bool>() && text && text->is_string())
                    out = text->get<std::string>();
            } else {
                return bad();
            }
            break;
    }
    return {};
}

// Binds by the type the variant holds, at SQLite's 1-based parameter positions. What remains after
// the three typed cases is the monostate, bound as NULL.
void bindValue(db::Statement& st, int index, const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) st.bind(index, *i);
    else if (const auto* d = std::get_if<double>(&v)) st.bind(index, *d);
    else if (const auto* t = std::get_if<std::string>(&v)) st.bind(index, *t);
    else st.bind(index, nullptr);
}

Result decodeRecord(const std::string& text, json& out) {
    // With exceptions switched off, broken JSON yields a discarded value instead of throwing, so
    // empty or damaged old values end as an ordinary failure. Valid JSON that is not an object,
    // such as null or an array, is refused as well.
    out = json::parse(text, nullptr, false);
    if (out.is_discarded() || !out.is_object()) return failed("invalid old_values: not a JSON object");
    return {};
}

// Empty when the text is not a whole number; callers must test it before using the id in a
// statement.
std::optional<int64_t> entityIntId(const Entry& e) { return parseInt(trim(e.entityId)); }

// Go-style "%v" of a float parse result, so the message reads as the log screen has always shown it.
std::string parseFloatError(const std::string& text, bool ok) {
    if (ok) return "<nil>";
    return "strconv.ParseFloat: parsing \"" + text + "\": invalid syntax";
}

// Parses "lat,lng", allowing blanks around each number: "35.5, 51.25" gives 35.5 and 51.25, and a
// single number fails with partsError. For "35.5,abc" the message shows "<nil>" for the first part
// and the parse error for the second. The outputs are assigned only once both parts are finite, so
// a failure leaves the caller's values as they were.
Result splitCoordinates(const std::string& entityId, const char* partsError, double& lat, double& lng) {
    auto parts = split(entityId, ',');
    if (parts.size() != 2) return failed(partsError);
    auto a = parseDouble(trim(parts[0]));
    auto b = parseDouble(trim(parts[1]));
    bool okA = a && std::isfinite(*a), okB = b && std::isfinite(*b);
    if (!okA || !okB)
        return failed("invalid coordinates in entity_id: " + parseFloatError(parts[0], okA) + " " +
                      parseFloatError(parts[1], okB));
    lat = *a;
    lng = *b;
    return {};
}

Result ran(const db::Status& s) { return s ? Result{} : failed(s.error); }

// ---- create: delete the row again ----

Result revertCreate(db::Connection& conn, const Entry& e) {
    if (e.entityType == "property") {
        double lat = 0, lng = 0;
        if (Result r = splitCoordinates(e.entityId, "invalid entity_id for property", lat, lng); !r) return r;
        // The match is on exact equality of the parsed numbers with the stored ones; there is no
        // tolerance.
        db::Statement del(conn, "DELETE FROM melk WHERE lat = ? AND lng = ?");
        del.bindAll(lat, lng);
        if (Result r = ran(del.run()); !r) return r;
        // Deleting nothing means the property has already gone, or now has other coordinates. That
        // is a conflict for the user, not a success.
        return conn.changes() == 0 ? conflict() : Result{};
    }
    const EntitySpec* spec = findSpec(e.entityType);
    if (!spec || !spec->createDelete) return failed("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return failed("invalid entity_id");
    bool done = false;
    // The hook runs while the row still exists. It can refuse, or set done to say that it has
    // finished the undo itself; the plain DELETE below must then be skipped, since it might find
    // no row and report a conflict.
    if (Result r = books::beforeUndoCreate(conn, e.entityType, *id, &done); !r || done) return r;
    db::Statement del(conn, std::string("DELETE FROM ") + spec->table + " WHERE id = ?");
    del.bind(1, *id);
    if (Result r = ran(del.run()); !r) return r;
    return conn.changes() == 0 ? conflict() : Result{};
}

// ---- delete: insert the old record again with its old id ----

db::Status insertCustomerLegacy(const json& record, std::vector<std::string>& columns,
                                std::vector<json>& values) {
    // Only JSON strings count here; a member of another type reads as empty, as does an absent
    // one.
    auto text = [&](const char* key, const char* alt) {
        const json* v = fields::find(record, key);
        if (!v && alt) v = fields::find(record, alt);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    std::string phone1 = text("Phone1", nullptr);
    std::string phone2 = text("Phone2", nullptr);
    std::string national = text("National_id", "national");
    // Older files hold phone1 as a unique, non-null column: an empty one gets a value of its own.
    if (phone1.empty())
        phone1 = "-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    // Columns and values are parallel lists that revertDelete pairs by index, so a column added
    // here needs its value pushed at the same position.
    columns.insert(columns.end(), {"phone1", "phone2", "national_id"});
    values.push_back(phone1);
    values.push_back(phone2.empty() ? json() : json(phone2));
    // An empty national id becomes NULL, one that parses as a whole number is stored as an integer
    // ("12" as 12), and other text is kept as it is. The shared column table separately restores
    // the text to national_id_new.
    if (national.empty()) values.push_back(json());
    else if (auto n = parseInt(national)) values.push_back(*n);
    else values.push_back(national);
    return db::Status::success();
}

// Rebuilds a deleted row from the entry's old values. Properties go through their own decoder and
// insertProperty; the other entities get an INSERT assembled from their insert list.
Result revertDelete(db::Database& database, db::Connection& conn, const Entry& e) {
    json record;
    if (e.entityType == "property") {
        if (Result r = decodeRecord(e.oldValues, record); !r) return r;
        properties::Property p;
        if (!properties::decodeProperty(record, p)) return failed("invalid old_values for property");
        return ran(properties::insertProperty(database, conn, p));
    }
    const EntitySpec* spec = findSpec(e.entityType);
    if (!spec || !spec->createDelete) return failed("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return failed("invalid entity_id");
    if (Result r = decodeRecord(e.oldValues, record); !r) return r;

    Changes values;
    for (const auto& c : spec->insertCols) {
        const json* v = member(record, c);
        // An optional column is left out of the INSERT when its value is absent, null or "". Other
        // columns are always written, so a salary record without a bonus gets 0 and one without
        // paid_date gets NULL.
        if (c.optional && (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty()))) continue;
        Value value;
        if (Result r = decodeValue(v, c, value); !r) return r;
        values.push_back({c.column, std::move(value)});
    }
    std::vector<std::string> extraColumns;
    std::vector<json> extraValues;
    if (e.entityType == "customer") insertCustomerLegacy(record, extraColumns, extraValues);
    // The legacy customer values are JSON, so they are converted to the variant that bindValue
    // understands: null, integer or text, the three forms insertCustomerLegacy produces.
    for (size_t i = 0; i < extraColumns.size(); ++i) {
        const json& v = extraValues[i];
        if (v.is_null()) values.push_back({extraColumns[i], std::monostate{}});
        else if (v.is_number_integer()) values.push_back({extraColumns[i], v.get<int64_t>()});
        else values.push_back({extraColumns[i], v.get<std::string>()});
    }

    // The id leads the column list, followed by the values in order, with one mark for each. A
    // "type" record gives INSERT INTO types ("id", "name", "icon") VALUES (?, ?, ?).
    std::string sql = std::string("INSERT INTO ") + spec->table + " (\"id\"";
    std::string marks = "?";
    for (const auto& v : values) {
        sql += ", " + sqlName(v.column.c_str());
        marks += ", ?";
    }
    sql += ") VALUES (" + marks + ")";
    db::Statement st(conn, sql);
    if (!st.ok()) return failed(st.error());
    int index = 1;
    // The old id is bound first, matching the column list, so the row is again found under the id
    // that the log entry and other rows use for it.
    st.bind(index++, *id);
    for (const auto& v : values) bindValue(st, index++, v.value);
    if (Result r = ran(st.run()); !r) return r;
    // Runs once the row exists. A failure here also undoes the insert, because revertActivity then
    // returns without committing.
    return books::afterRestore(conn, e.entityType, *id);
}

// ---- update: write back what that update changed ----

// The logged columns whose old value differs from the new one, decoded. A column the entry's new values
// do not carry counts as changed. Columns changed later by other updates are thereby left alone.
Result changedColumns(const std::vector<Col>& cols, const json& oldRecord, const json& newRecord, Changes& out) {
    // Example: old {"amount": 100, "status": "paid"} and new {"amount": 150, "status": "paid"}
    // give the single change amount = 100. A later edit of status therefore survives the undo.
    for (const auto& c : cols) {
        const json* before = member(oldRecord, c);
        // A column the old record does not carry has no known earlier value, so it is skipped
        // rather than reset to its kind's default.
        if (!before) continue;
        const json* after = newRecord.is_object() ? member(newRecord, c) : nullptr;
        // The raw JSON values are compared before decoding. Numbers compare by value, so 100
        // equals 100.0, but the text "100" differs from the number 100 and counts as a change.
        if (after && *after == *before) continue;
        Value value;
        if (Result r = decodeValue(before, c, value); !r) return r;
        out.push_back({c.column, std::move(value)});
    }
    return {};
}

// UPDATE of the changed columns; 409 when the row has gone since.
Result writeChanges(db::Connection& conn, const char* table, const Changes& changes, const std::string& where,
                    const std::function<void(db::Statement&, int)>& bindWhere) {
    // An UPDATE without a SET column is not valid SQL, so with nothing to write only the row's
    // existence is checked. The outcome stays the same as for a real write: success if the row is
    // there, a conflict if not.
    if (changes.empty()) {
        db::Statement st(conn, std::string("SELECT 1 FROM ") + table + " WHERE " + where);
        bindWhere(st, 1);
        if (st.step()) return {};
        return st.ok() ? conflict() : failed(st.error());
    }
    std::string sql = std::string("UPDATE ") + table + " SET ";
    // Two changes give "amount" = ?, "status" = ? with the marks in list order, the order in which
    // the values are bound below.
    for (size_t i = 0; i < changes.size(); ++i) sql += (i ? ", " : "") + sqlName(changes[i].column.c_str()) + " = ?";
    sql += " WHERE " + where;
    db::Statement st(conn, sql);
    if (!st.ok()) return failed(st.error());
    int index = 1;
    for (const auto& c : changes) bindValue(st, index++, c.value);
    // The WHERE values follow the changed ones. With two changes they start at position 3, so an
    // id takes 3 and a property's coordinates take 3 and 4.
    bindWhere(st, index);
    if (Result r = ran(st.run()); !r) return r;
    // Restoring values onto a row that is gone would report success for a change that never happened.
    return conn.changes() == 0 ? conflict() : Result{};
}

// Compares the entry's old and new values and writes back only the columns that differ. Decoding
// comes before the first write, so a malformed value is reported before the row is touched.
Result revertUpdate(db::Connection& conn, const Entry& e) {
    json record;
    // Unlike the old values, unreadable new values are no error: the result is then not an object,
    // and changedColumns treats every column found in the old record as changed.
    json newRecord = json::parse(e.newValues, nullptr, false);
    Changes changes;
    if (e.entityType == "property") {
        double lat = 0, lng = 0;
        if (Result r = splitCoordinates(e.entityId, "invalid entity_id", lat, lng); !r) return r;
        if (Result r = decodeRecord(e.oldValues, record); !r) return r;
        if (Result r = changedColumns(propertyUpdateCols(), record, newRecord, changes); !r) return r;
        return writeChanges(conn, "melk", changes, "lat = ? AND lng = ?", [&](db::Statement& st, int i) {
            st.bind(i, lat);
            st.bind(i + 1, lng);
        });
    }
    const EntitySpec* spec = findSpec(e.entityType);
    // An empty update list is refused like an unknown type; otherwise writeChanges would have
    // nothing to write and report success merely because the row exists.
    if (!spec || spec->updateCols.empty()) return failed("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return failed("invalid entity_id");
    if (Result r = decodeRecord(e.oldValues, record); !r) return r;
    if (Result r = changedColumns(spec->updateCols, record, newRecord, changes); !r) return r;
    bool done = false;
    // The hook sees the pending changes before the row is written. If it fails or sets done, both
    // the general write and the follow-up hook are skipped.
    if (Result r = books::beforeWriteBack(conn, e.entityType, *id, changes, &done); !r || done) return r;
    if (Result r = writeChanges(conn, spec->table, changes, "id = ?", [&](db::Statement& st, int i) { st.bind(i, *id); });
        !r)
        return r;
    // Called only after the write has succeeded, so it works on the restored row; its result
    // becomes the result of the whole revert.
    return books::afterWriteBack(conn, e.entityType, *id);
}

// A visit brought back, or moved back to its old time, must not double-book its agent or its listing: the
// slot may have been given to another visit since.
Result visitStillFree(db::Connection& conn, const Entry& e) {
    auto id = entityIntId(e);
    if (!id) return failed("invalid entity_id");
    auto row = visits::loadVisit(conn, *id);
    if (row.failed()) return failed(row.error);
    // With no such visit in the table there is nothing that could clash, so this is not treated as
    // an error.
    if (row.missing()) return {};
    auto clash = visits::findClash(conn, row.value);
    if (!clash) return Result::fail(clash.status, clash.error);
    // The clash check returns text: empty means the slot is free, anything else is the message
    // sent to the user with the 409.
    return clash.value.empty() ? Result{} : Result::fail(409, clash.value);
}

Result undo(db::Database& database, db::Connection& conn, const Entry& e) {
    // Undoing a creation removes the row, so a visit cannot collide with another afterwards, and
    // the slot check below is not needed.
    if (e.action == "create") return revertCreate(conn, e);
    // Whatever is not "delete" is handled as an update at this point; revertActivity has already
    // let through only the three known actions.
    Result r = e.action == "delete" ? revertDelete(database, conn, e) : revertUpdate(conn, e);
    // The check comes after the write because it loads the restored visit from the database. If
    // the slot is taken, the failure keeps revertActivity from committing, so the restored visit
    // does not stay.
    if (r && e.entityType == "visit") return visitStillFree(conn, e);
    return r;
}

}  // namespace

// Returns the message for an entry that may not be undone, or null when it may be tried. It is
// asked before undo runs, and revertActivity sends the text with a 400.
const char* revertRefusal(const Entry& e) {
    // Accounts and their rights change only through the agents screen, under its rules: an undo could
    // bring back a removed account, a role or a right without anyone managing accounts deciding it.
    if (e.entityType == "agent" || e.entityType == "agent_permissions")
        return "بازگردانی تغییرات مشاوران و دسترسی‌ها ممکن نیست؛ آن را در برگه مشاوران انجام دهید";
    // Only the deletion of an advance is refused here; an update entry goes on to the column
    // table, which lists the columns to write back.
    if (e.entityType == "salary_advance" && e.action == "delete")
        return "بازگردانی حذف پیش‌پرداخت ممکن نیست؛ آن را دوباره ثبت کنید";
    return nullptr;
}

// Undoes the entry with this id and returns it, so that the route can log the revert and schedule
// a sync. Each return before the commit leaves the entry unmarked.
server::Outcome<Entry> revertActivity(db::Database& database, db::Connection& conn, int64_t id) {
    using Out = server::Outcome<Entry>;
    // The entry is read and marked inside one write transaction, so two users reverting the same entry at
    // once cannot both undo it, and a refused revert leaves nothing half done.
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    const auto& log = logEntryTable();
    auto found = db::queryOne(conn, "SELECT " + log.select() + " FROM activity_log WHERE id = ?", {id},
                              [&](db::Statement& st) { return log.read(st); });
    if (found.failed()) return Out::fail(500, found.error);
    if (found.missing()) return Out::fail(404, "activity not found");
    const Entry& e = found.value;
    // Read inside the transaction, so a second request for the same entry sees the mark that the
    // first one committed and stops here.
    if (e.reverted == 1) return Out::fail(400, "این عملیات قبلاً بازگردانی شده است");
    // The route logs each revert under the action "revert", which is not accepted here, so an undo
    // cannot itself be undone through the log.
    if (e.action != "create" && e.action != "delete" && e.action != "update")
        return Out::fail(400, "cannot revert this action type");
    if (const char* refusal = revertRefusal(e)) return Out::fail(400, refusal);

    if (Result r = undo(database, conn, e); !r) {
        // Only internal failures reach the server log. Conflicts, such as a row that has gone or a
        // visit slot now taken, are ordinary answers for the user.
        if (r.status == 500) log::error("Revert failed", {{"activity_id", e.id}, {"error", r.error}});
        return Out::failedAs(r);
    }
    // The mark is written only after the undo has succeeded, and in the same transaction.
    // Committed apart, a failure in between could leave an undone entry that may be reverted
    // again, or a marked one that was never undone.
    db::Statement mark(conn, "UPDATE activity_log SET reverted = 1 WHERE id = ?");
    mark.bind(1, e.id);
    if (db::Status s = mark.run(); !s) return Out::fail(500, s.error);
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    // The entry as it was read: its reverted field still holds the value from before the mark was
    // written.
    return e;
}

// Tells the route where to schedule a sync after a property revert. It returns false, leaving lat
// and lng unchanged, for other entities and for an id that is not two finite numbers.
bool propertyCoordinates(const Entry& e, double& lat, double& lng) {
    if (e.entityType != "property") return false;
    // The part-count message is left empty because only success or failure is used here and the
    // error text is dropped.
    return splitCoordinates(e.entityId, "", lat, lng).ok();
}

}  // namespace dravo::activity
