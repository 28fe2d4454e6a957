#pragma once
// The customer row as the server reads, writes and sends it. The current contact columns are the "_new"
// ones; the legacy phone1/phone2/national_id columns are only ever written on insert.
#include <cstdint>
#include <string>

#include "db/database.h"
#include "db/query_one.h"
#include "db/record.h"

namespace dravo::customers {

struct Customer {
    int64_t id = 0;
    std::string firstName, lastName, phone1, phone2, nationalId, email, notes, address;
    double budgetMin = 0, budgetMax = 0;
    std::string desiredLocation;
    int64_t desiredType = 0;
    double sizeMin = 0, sizeMax = 0;
    int64_t agentId = 0;
    double prepaidBudgetMin = 0, prepaidBudgetMax = 0, monthlyRentMin = 0, monthlyRentMax = 0;
    std::string desiredDealType;
};

// The Customer record with its mixed-case wire keys, read from "customers" (any alias).
const db::Record<Customer>& customerTable();

// Shorthands over the record description.
inline std::string customerColumns(const std::string& alias = {}) { return customerTable().select(alias); }
inline Customer readCustomer(const db::Statement& st, int firstColumn = 0) {
    return customerTable().read(st, firstColumn);
}
inline nlohmann::ordered_json customerJson(const Customer& c) { return customerTable().json(c); }

db::One<Customer> loadCustomer(db::Connection& conn, int64_t id);

}  // namespace dravo::customers
