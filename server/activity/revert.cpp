#include "activity/revert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "properties/json_fields.h"
#include "properties/property_store.h"
#include "text/text.h"

namespace dravo::activity {
namespace {

using nlohmann::json;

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

struct EntitySpec {
    const char* entityType;
    const char* table;
    bool createDelete;          // "create" and "delete" entries can be reverted
    std::vector<Col> insertCols;  // besides "id"
    std::vector<Col> updateCols;
};

const Col kCreatedAt{"created_at", Kind::Text, "created_at", nullptr, true};
const Col kUpdatedAt{"updated_at", Kind::Text, "updated_at", nullptr, true};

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

const EntitySpec* findSpec(const std::string& entityType) {
    for (const auto& s : specs())
        if (entityType == s.entityType) return &s;
    return nullptr;
}

std::string sqlName(const char* column) { return std::string("\"") + column + "\""; }

const json* member(const json& record, const Col& c) {
    const json* v = fields::find(record, c.key);
    if (!v && c.alt) v = fields::find(record, c.alt);
    return v;
}

db::Status bindValue(db::Statement& st, int index, const json* v, const Col& c) {
    auto bad = [&] { return db::Status::failure(std::string("invalid value for ") + c.key + " in old values"); };
    bool missing = !v || v->is_null();
    switch (c.kind) {
        case Kind::Text:
            if (missing) st.bind(index, "");
            else if (v->is_string()) st.bind(index, v->get<std::string>());
            else if (v->is_number() || v->is_boolean()) st.bind(index, v->dump());
            else return bad();
            break;
        case Kind::Int: {
            int64_t n = 0;
            if (!missing && !fields::asInt(*v, n)) {
                auto parsed = v->is_string() ? parseInt(trim(v->get<std::string>())) : std::nullopt;
                if (!parsed) return bad();
                n = *parsed;
            }
            st.bind(index, n);
            break;
        }
        case Kind::Real: {
            double d = 0;
            if (!missing && !fields::asDouble(*v, d)) {
                auto parsed = v->is_string() ? parseDouble(trim(v->get<std::string>())) : std::nullopt;
                if (!parsed || !std::isfinite(*parsed)) return bad();
                d = *parsed;
            }
            st.bind(index, d);
            break;
        }
        case Kind::NullText:
            if (missing) {
                st.bind(index, nullptr);
            } else if (v->is_string()) {
                std::string s = v->get<std::string>();
                if (s.empty()) st.bind(index, nullptr);
                else st.bind(index, s);
            } else if (v->is_object()) {
                // A nullable date as the records send it: {"String": text, "Valid": bool}.
                const json* valid = fields::find(*v, "Valid");
                const json* text = fields::find(*v, "String");
                if (valid && valid->is_boolean() && valid->get<bool>() && text && text->is_string())
                    st.bind(index, text->get<std::string>());
                else st.bind(index, nullptr);
            } else {
                return bad();
            }
            break;
    }
    return db::Status::success();
}

db::Status decodeOldValues(const std::string& text, json& out) {
    out = json::parse(text, nullptr, false);
    if (out.is_discarded() || !out.is_object()) return db::Status::failure("invalid old_values: not a JSON object");
    return db::Status::success();
}

std::optional<int64_t> entityIntId(const Entry& e) { return parseInt(trim(e.entityId)); }

// Go-style "%v" of a float parse result, so the message reads as the log screen has always shown it.
std::string parseFloatError(const std::string& text, bool ok) {
    if (ok) return "<nil>";
    return "strconv.ParseFloat: parsing \"" + text + "\": invalid syntax";
}

db::Status splitCoordinates(const std::string& entityId, const char* partsError, double& lat, double& lng) {
    auto parts = split(entityId, ',');
    if (parts.size() != 2) return db::Status::failure(partsError);
    auto a = parseDouble(trim(parts[0]));
    auto b = parseDouble(trim(parts[1]));
    bool okA = a && std::isfinite(*a), okB = b && std::isfinite(*b);
    if (!okA || !okB)
        return db::Status::failure("invalid coordinates in entity_id: " + parseFloatError(parts[0], okA) + " " +
                                   parseFloatError(parts[1], okB));
    lat = *a;
    lng = *b;
    return db::Status::success();
}

std::string formatCoords(const char* fmt, double lat, double lng) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, lat, lng);
    return buf;
}

// ---- create: delete the row again ----

db::Status revertCreate(db::Connection& conn, const Entry& e) {
    if (e.entityType == "property") {
        double lat = 0, lng = 0;
        if (db::Status s = splitCoordinates(e.entityId, "invalid entity_id for property", lat, lng); !s) return s;
        db::Statement count(conn, "SELECT COUNT(*) FROM melk WHERE lat = ? AND lng = ?");
        count.bindAll(lat, lng);
        if (!count.step()) return db::Status::failure(count.error());
        if (count.i64(0) == 0)
            return db::Status::failure(
                formatCoords("property not found at coordinates %f,%f (may already be deleted)", lat, lng));
        db::Statement del(conn, "DELETE FROM melk WHERE lat = ? AND lng = ?");
        del.bindAll(lat, lng);
        return del.run();
    }
    const EntitySpec* spec = findSpec(e.entityType);
    if (!spec || !spec->createDelete) return db::Status::failure("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return db::Status::failure("invalid entity_id");
    db::Statement del(conn, std::string("DELETE FROM ") + spec->table + " WHERE id = ?");
    del.bind(1, *id);
    return del.run();
}

// ---- delete: insert the old record again with its old id ----

db::Status insertCustomerLegacy(const json& record, std::vector<std::string>& columns,
                                std::vector<json>& values) {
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
    columns.insert(columns.end(), {"phone1", "phone2", "national_id"});
    values.push_back(phone1);
    values.push_back(phone2.empty() ? json() : json(phone2));
    if (national.empty()) values.push_back(json());
    else if (auto n = parseInt(national)) values.push_back(*n);
    else values.push_back(national);
    return db::Status::success();
}

db::Status revertDelete(db::Database& database, db::Connection& conn, const Entry& e) {
    json record;
    if (e.entityType == "property") {
        if (db::Status s = decodeOldValues(e.oldValues, record); !s) return s;
        properties::Property p;
        if (!properties::decodeProperty(record, p)) return db::Status::failure("invalid old_values for property");
        return properties::insertProperty(database, conn, p);
    }
    const EntitySpec* spec = findSpec(e.entityType);
    if (!spec || !spec->createDelete) return db::Status::failure("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return db::Status::failure("invalid entity_id");
    if (db::Status s = decodeOldValues(e.oldValues, record); !s) return s;

    std::vector<const Col*> cols;
    for (const auto& c : spec->insertCols) {
        const json* v = member(record, c);
        if (c.optional && (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty()))) continue;
        cols.push_back(&c);
    }
    std::vector<std::string> extraColumns;
    std::vector<json> extraValues;
    if (e.entityType == "customer") insertCustomerLegacy(record, extraColumns, extraValues);

    std::string sql = std::string("INSERT INTO ") + spec->table + " (\"id\"";
    std::string marks = "?";
    for (const Col* c : cols) {
        sql += ", " + sqlName(c->column);
        marks += ", ?";
    }
    for (const auto& name : extraColumns) {
        sql += ", " + sqlName(name.c_str());
        marks += ", ?";
    }
    sql += ") VALUES (" + marks + ")";
    db::Statement st(conn, sql);
    if (!st.ok()) return db::Status::failure(st.error());
    int index = 1;
    st.bind(index++, *id);
    for (const Col* c : cols)
        if (db::Status s = bindValue(st, index++, member(record, *c), *c); !s) return s;
    for (const auto& v : extraValues) {
        if (v.is_null()) st.bind(index++, nullptr);
        else if (v.is_number_integer()) st.bind(index++, v.get<int64_t>());
        else st.bind(index++, v.get<std::string>());
    }
    return st.run();
}

// ---- update: write the old values back ----

db::Status writeBack(db::Connection& conn, const char* table, const std::vector<Col>& cols, const json& record,
                     const std::string& where, const std::function<void(db::Statement&, int)>& bindWhere,
                     const std::string& extraSet, const std::string& extraValue, const std::string& what) {
    std::vector<const Col*> present;
    for (const auto& c : cols)
        if (member(record, c)) present.push_back(&c);
    if (present.empty() && extraSet.empty()) return db::Status::failure("old_values hold nothing to restore");
    std::string sql = std::string("UPDATE ") + table + " SET ";
    bool first = true;
    for (const Col* c : present) {
        sql += (first ? "" : ", ") + sqlName(c->column) + " = ?";
        first = false;
    }
    if (!extraSet.empty()) sql += (first ? "" : ", ") + sqlName(extraSet.c_str()) + " = ?";
    sql += " WHERE " + where;
    db::Statement st(conn, sql);
    if (!st.ok()) return db::Status::failure(st.error());
    int index = 1;
    for (const Col* c : present)
        if (db::Status s = bindValue(st, index++, member(record, *c), *c); !s) return s;
    if (!extraSet.empty()) st.bind(index++, extraValue);
    bindWhere(st, index);
    if (db::Status s = st.run(); !s) return s;
    // Restoring values onto a row that is gone would report success for a change that never happened.
    if (conn.changes() == 0) return db::Status::failure(what + " not found");
    return db::Status::success();
}

db::Status revertUpdate(db::Connection& conn, const Entry& e) {
    json record;
    if (e.entityType == "property") {
        double lat = 0, lng = 0;
        if (db::Status s = splitCoordinates(e.entityId, "invalid entity_id", lat, lng); !s) return s;
        if (db::Status s = decodeOldValues(e.oldValues, record); !s) return s;
        return writeBack(
            conn, "melk", propertyUpdateCols(), record, "lat = ? AND lng = ?",
            [&](db::Statement& st, int i) {
                st.bind(i, lat);
                st.bind(i + 1, lng);
            }, {}, {},
            formatCoords("property at coordinates %f,%f", lat, lng));
    }
    const EntitySpec* spec = findSpec(e.entityType);
    if (!spec || spec->updateCols.empty()) return db::Status::failure("unknown entity type: " + e.entityType);
    auto id = entityIntId(e);
    if (!id) return db::Status::failure("invalid entity_id");
    if (db::Status s = decodeOldValues(e.oldValues, record); !s) return s;
    std::string extraSet, extraValue;
    return writeBack(
        conn, spec->table, spec->updateCols, record, "id = ?", [&](db::Statement& st, int i) { st.bind(i, *id); },
        extraSet, extraValue, e.entityType + " " + std::to_string(*id));
}

}  // namespace

const char* revertRefusal(const Entry& e) {
    // Accounts and their rights change only through the agents screen, under its rules: an undo could
    // bring back a removed account, a role or a right without anyone managing accounts deciding it.
    if (e.entityType == "agent" || e.entityType == "agent_permissions")
        return "بازگردانی تغییرات مشاوران و دسترسی‌ها ممکن نیست؛ آن را در برگه مشاوران انجام دهید";
    if (e.entityType == "salary_advance" && e.action == "delete")
        return "بازگردانی حذف پیش‌پرداخت ممکن نیست؛ آن را دوباره ثبت کنید";
    return nullptr;
}

bool isRevertibleAction(const std::string& action) {
    return action == "create" || action == "delete" || action == "update";
}

db::Status revertEntry(db::Database& database, db::Connection& conn, const Entry& e) {
    if (e.action == "create") return revertCreate(conn, e);
    if (e.action == "delete") return revertDelete(database, conn, e);
    if (e.action == "update") return revertUpdate(conn, e);
    return db::Status::failure("cannot revert this action type");
}

bool propertyCoordinates(const Entry& e, double& lat, double& lng) {
    if (e.entityType != "property") return false;
    return splitCoordinates(e.entityId, "", lat, lng).ok;
}

}  // namespace dravo::activity
