#pragma once
// The paged property list's in-memory copy (db/list_copy.h): every property in the list's order (lat, lng,
// rowid) with the values and texts the list's filters test, kept honest by the token the triggers on melk
// renew (db/schema_defs.h).
#include <memory>

#include "db/database.h"
#include "db/list_copy.h"
#include "properties/property_filter.h"

namespace dravo::properties {

// What the copy reads.
const db::ListCopySource& propertyCopySource();
// The copy of a main file, made on first use and dropped with the database.
std::shared_ptr<db::ListCopy> propertyListCopy(db::Database& database);

// The filter as the copy tests it: the same values as propertySqlFilter() binds, against the same
// expressions.
db::CopyQuery propertyCopyQuery(const PropertyFilter& filter);

}  // namespace dravo::properties
