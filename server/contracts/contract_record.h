#pragma once
// The contract and template rows with their records (Contract, Rental contract info, Template).
#include <cstdint>
#include <string>

#include "db/database.h"
#include "db/query_one.h"
#include "db/record.h"

namespace dravo::contracts {

struct Contract {
    int64_t id = 0, templateId = 0;
    double propertyLat = 0, propertyLng = 0;
    std::string content, createdAt, rentStartDate, rentEndDate;
    int64_t rentDurationDays = 0, notificationDaysBefore = 0;
    std::string propertyAddress, customerName, tenantName;
};

// Over "contracts c": the row, then the property's address, the customer's name (buyer or tenant, else
// owner) and the tenant's name (the buyer/tenant alone, not sent in the record). The rental period and
// the joined names are left out of the record when empty or 0.
const db::Record<Contract>& contractTable();
db::One<Contract> loadContract(db::Connection& conn, int64_t id);

inline std::string contractColumns() { return contractTable().select("c"); }
inline Contract readContract(const db::Statement& st, int firstColumn = 0) {
    return contractTable().read(st, firstColumn);
}
inline nlohmann::ordered_json contractJson(const Contract& c) { return contractTable().json(c); }

struct Template {
    int64_t id = 0;
    std::string name, type, category, body, createdAt, updatedAt;
};
const db::Record<Template>& templateTable();  // over "contract_templates" (no alias)
db::One<Template> loadTemplate(db::Connection& conn, int64_t id);

}  // namespace dravo::contracts
