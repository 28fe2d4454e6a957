/*
 * Describes the customer row in one table that ties each JSON key to its SQL expression and struct
 * field. The column list, the row reader and the JSON sender all come from it, so a field is added
 * in one place. loadCustomer uses it to fetch one row by id and tells a failed read from a missing
 * row.
 */
#include "customers/customer_record.h"

namespace dravo::customers {

const db::Record<Customer>& customerTable() {
    using db::Send;
    // Built on the first call and kept for the life of the process. The order of the entries is
    // the order of both the selected columns and the values read back.
    static const db::Record<Customer> record = {
        {"id", "$id", &Customer::id},
        {"First_name", "$first_name", &Customer::firstName},
        {"Last_name", "$last_name", &Customer::lastName},
        {"Phone1", "$phone1_new", &Customer::phone1},
        {"Phone2", "$phone2_new", &Customer::phone2},
        {"National_id", "$national_id_new", &Customer::nationalId},
        {"Email", "$email", &Customer::email},
        {"Notes", "$notes", &Customer::notes},
        {"Address", "$address", &Customer::address},
        {"budget_min", "$budget_min", &Customer::budgetMin, Send::Whole},
        {"budget_max", "$budget_max", &Customer::budgetMax, Send::Whole},
        {"desired_location", "$desired_location", &Customer::desiredLocation},
        // A TEXT column that holds a type id; '' and NULL read as 0.
        {"desired_type", "CAST(COALESCE($desired_type,'0') AS INTEGER)", &Customer::desiredType},
        {"size_min", "$size_min", &Customer::sizeMin, Send::Whole},
        {"size_max", "$size_max", &Customer::sizeMax, Send::Whole},
        {"agent_id", "$agent_id", &Customer::agentId},
        {"prepaid_budget_min", "$prepaid_budget_min", &Customer::prepaidBudgetMin, Send::Whole},
        {"prepaid_budget_max", "$prepaid_budget_max", &Customer::prepaidBudgetMax, Send::Whole},
        {"monthly_rent_min", "$monthly_rent_min", &Customer::monthlyRentMin, Send::Whole},
        {"monthly_rent_max", "$monthly_rent_max", &Customer::monthlyRentMax, Send::Whole},
        {"desired_deal_type", "$desired_deal_type", &Customer::desiredDealType},
    };
    return record;
}

db::One<Customer> loadCustomer(db::Connection& conn, int64_t id) {
    // The id is bound and not joined into the text.
    return db::queryOne(conn, "SELECT " + customerColumns() + " FROM customers WHERE id = ?", {id},
                        [](db::Statement& st) { return readCustomer(st); });
}

}  // namespace dravo::customers
