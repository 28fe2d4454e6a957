#pragma once
// The customer list's filters, parsed once, and its in-memory copy (db/list_copy.h): the SQL statement and
// the copy are both made from the one parsed filter, so both test the same values.
#include <memory>
#include <optional>
#include <string>

#include "core/request.h"
#include "db/list_copy.h"
#include "db/list_query.h"

namespace dravo::customers {

struct CustomerFilter {
    std::string text;         // "q" as typed: over the names and phones, folded
    std::string desiredType;  // "desired_type", compared as whole numbers
    std::string dealType;     // "deal_type", against the desired deal type with "" for none
    std::optional<db::SqlArg> minBudget, maxBudget, minSize, maxSize;  // whole or decimal numbers
    std::string phone;        // "phone" as typed: over the phones, folded
    std::string location;     // "location" as typed: over the desired location, folded
    std::string agentId;      // "agent_id"
};

CustomerFilter parseCustomerFilter(const httpd::Request& req);

// The WHERE clause over "customers", with its arguments.
db::Filter customerSqlFilter(const CustomerFilter& filter);
// The search of the customer list and of the quick search.
db::Filter& customerSearch(db::Filter& f, std::string_view typed);

// What the copy reads, and the copy of a main file (made on first use, dropped with the database).
const db::ListCopySource& customerCopySource();
std::shared_ptr<db::ListCopy> customerListCopy(db::Database& database);

// The filter as the copy tests it, the typed type converted by SQLite itself on `conn` as the SQL filter
// converts it; none where only the SQL can say (an agent id that is not a plain whole number).
std::optional<db::CopyQuery> customerCopyQuery(const CustomerFilter& filter, db::Connection& conn);

}  // namespace dravo::customers
