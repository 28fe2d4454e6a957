#pragma once
#include "db/database.h"

namespace dravo::auth {

// On a database without agents, creates the first administrator ("admin", role manager). Its password is
// DRAVO_ADMIN_PASSWORD, or a random one printed once on standard output (never logged).
void ensureFirstAdministrator(db::Database& db);

}  // namespace dravo::auth
