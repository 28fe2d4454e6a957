#include "customers/customer_record.h"

#include <nlohmann/json.hpp>

#include "db/json_record.h"

namespace dravo::customers {

namespace {
constexpr const char* kColumnList[] = {
    "id",          "first_name",    "last_name",  "phone1_new",  "phone2_new",         "national_id_new",
    "email",       "notes",         "address",    "budget_min",  "budget_max",         "desired_location",
    "desired_type", "size_min",     "size_max",   "agent_id",    "prepaid_budget_min", "prepaid_budget_max",
    "monthly_rent_min", "monthly_rent_max", "desired_deal_type",
};

std::string buildColumns(const std::string& prefix) {
    std::string out;
    for (const char* col : kColumnList) {
        if (!out.empty()) out += ", ";
        std::string name = prefix + col;
        // desired_type is a TEXT column that holds a type id; '' and NULL read as 0.
        if (std::string_view(col) == "desired_type") out += "CAST(COALESCE(" + name + ",'0') AS INTEGER)";
        else out += name;
    }
    return out;
}
}  // namespace

const std::string& customerColumns() {
    static const std::string cols = buildColumns("");
    return cols;
}

std::string customerColumns(const std::string& alias) { return buildColumns(alias + "."); }

Customer readCustomer(const db::Statement& st, int c) {
    Customer out;
    out.id = st.i64(c + 0);
    out.firstName = st.text(c + 1);
    out.lastName = st.text(c + 2);
    out.phone1 = st.text(c + 3);
    out.phone2 = st.text(c + 4);
    out.nationalId = st.text(c + 5);
    out.email = st.text(c + 6);
    out.notes = st.text(c + 7);
    out.address = st.text(c + 8);
    out.budgetMin = st.f64(c + 9);
    out.budgetMax = st.f64(c + 10);
    out.desiredLocation = st.text(c + 11);
    out.desiredType = st.i64(c + 12);
    out.sizeMin = st.f64(c + 13);
    out.sizeMax = st.f64(c + 14);
    out.agentId = st.i64(c + 15);
    out.prepaidBudgetMin = st.f64(c + 16);
    out.prepaidBudgetMax = st.f64(c + 17);
    out.monthlyRentMin = st.f64(c + 18);
    out.monthlyRentMax = st.f64(c + 19);
    out.desiredDealType = st.text(c + 20);
    return out;
}

nlohmann::ordered_json jsonNumber(double v) { return db::record::number(v); }

nlohmann::ordered_json customerJson(const Customer& c) {
    nlohmann::ordered_json j;
    j["id"] = c.id;
    j["First_name"] = c.firstName;
    j["Last_name"] = c.lastName;
    j["Phone1"] = c.phone1;
    j["Phone2"] = c.phone2;
    j["National_id"] = c.nationalId;
    j["Email"] = c.email;
    j["Notes"] = c.notes;
    j["Address"] = c.address;
    j["budget_min"] = jsonNumber(c.budgetMin);
    j["budget_max"] = jsonNumber(c.budgetMax);
    j["desired_location"] = c.desiredLocation;
    j["desired_type"] = c.desiredType;
    j["size_min"] = jsonNumber(c.sizeMin);
    j["size_max"] = jsonNumber(c.sizeMax);
    j["agent_id"] = c.agentId;
    j["prepaid_budget_min"] = jsonNumber(c.prepaidBudgetMin);
    j["prepaid_budget_max"] = jsonNumber(c.prepaidBudgetMax);
    j["monthly_rent_min"] = jsonNumber(c.monthlyRentMin);
    j["monthly_rent_max"] = jsonNumber(c.monthlyRentMax);
    j["desired_deal_type"] = c.desiredDealType;
    return j;
}

Lookup loadCustomer(db::Connection& conn, int64_t id, Customer& out, std::string& error) {
    db::Statement st(conn, "SELECT " + customerColumns() + " FROM customers WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        out = readCustomer(st);
        return Lookup::Found;
    }
    if (!st.ok()) {
        error = st.error();
        return Lookup::Error;
    }
    return Lookup::Missing;
}

}  // namespace dravo::customers
