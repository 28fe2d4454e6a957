#pragma once
// The change tokens of the main file (schema::ChangeToken) as a cache built from a table reads them: two reads
// that find the same value found the same rows.
#include <optional>
#include <string>

#include "db/database.h"
#include "db/schema_defs.h"

namespace dravo::db {

// The token's value as `conn` sees the file now; none when the file has no token or lacks one of the triggers
// that renew it (an archive file, a trigger dropped by hand), so that nothing built from the table may be
// trusted to still hold.
std::optional<std::string> readChangeToken(Connection& conn, const schema::ChangeToken& token);

}  // namespace dravo::db
