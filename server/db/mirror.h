#pragma once
// Copying rows between two office databases (the archive keeps copies of what archived business names).
#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "db/list_query.h"

namespace dravo::db {

enum class OnConflict { Ignore, Replace };

struct Copied {
    Status status;
    int64_t rows = 0;  // rows written (an ignored conflict writes none)
};

// Copies the rows of `table` that match `where` (with `args`) from one database into the same table of
// another: every column the two tables share, each value as it is stored (its type included).
Copied copyRows(Connection& from, Connection& to, std::string_view table, std::string_view where,
                const SqlArgs& args, OnConflict onConflict);

}  // namespace dravo::db
