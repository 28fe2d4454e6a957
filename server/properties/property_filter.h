#pragma once
// The property list's filters as a request gives them, parsed once: the SQL statement and the in-memory
// list copy (property_copy.h) are both made from this, so both test the same values.
#include <optional>
#include <string>

#include "core/request.h"
#include "db/list_query.h"

namespace dravo::properties {

struct PropertyFilter {
    enum class Status { Any, Active, Archived };
    std::string routeType;     // the route's type ("/get_data/:Type"); empty for every type
    std::string text;          // "q" as typed: over address, description, area and phone, folded
    std::string phone;         // "phone" as typed: over the phone, folded
    std::string propertyType;  // "property_type"
    std::string dealType;      // "deal_type", against the deal type with "sale" for none
    std::optional<db::SqlArg> minPrice, maxPrice, minMetraj, maxMetraj;  // whole or decimal numbers
    Status status = Status::Any;  // "status_mode": "active" or "archived"
};

PropertyFilter parsePropertyFilter(const httpd::Request& req, const std::string& routeType);

// The WHERE clause of the filter over "melk", with its arguments.
db::Filter propertySqlFilter(const PropertyFilter& filter);

}  // namespace dravo::properties
