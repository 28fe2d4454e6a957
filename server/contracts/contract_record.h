#pragma once
// The contract row and its record shapes (Contract, Rental contract info).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "db/database.h"

namespace dravo::contracts {

struct Contract {
    int64_t id = 0, templateId = 0;
    double propertyLat = 0, propertyLng = 0;
    std::string content, createdAt, rentStartDate, rentEndDate;
    int64_t rentDurationDays = 0, notificationDaysBefore = 0;
    std::string propertyAddress, customerName, tenantName;
};

// SELECT list over "contracts c" (13 columns, readContract order): the row, then the property's address,
// the customer's name (buyer or tenant, else owner) and the tenant's name (the buyer/tenant alone).
const std::string& contractColumns();
Contract readContract(const db::Statement& st, int firstColumn = 0);

// Contract record: the last six members are left out when empty or 0.
nlohmann::ordered_json contractJson(const Contract& c);

enum class Lookup { Found, Missing, Error };
Lookup loadContract(db::Connection& conn, int64_t id, Contract& out, std::string& error);

}  // namespace dravo::contracts
