#pragma once
// The customer row as the server reads, writes and sends it. The current contact columns are the "_new"
// ones; the legacy phone1/phone2/national_id columns are only ever written on insert.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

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

// Column list for SELECT in the order readCustomer expects (21 columns), qualified by `alias.` when given.
const std::string& customerColumns();
std::string customerColumns(const std::string& alias);
Customer readCustomer(const db::Statement& st, int firstColumn = 0);

// The Customer record with its mixed-case wire keys.
nlohmann::ordered_json customerJson(const Customer& c);

enum class Lookup { Found, Missing, Error };
Lookup loadCustomer(db::Connection& conn, int64_t id, Customer& out, std::string& error);

// Whole numbers go out without a fraction ("1000000000", not "1000000000.0"), as clients have always seen them.
nlohmann::ordered_json jsonNumber(double v);

}  // namespace dravo::customers
