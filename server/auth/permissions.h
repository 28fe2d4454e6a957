#pragma once
// Permission strings, the default lists per role and the caller's effective list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::db {
class Database;
class Connection;
struct Status;
}  // namespace dravo::db

namespace dravo::auth {

const std::vector<std::string>& AllPermissions();
// The role's default list; unknown roles get the "agent" list.
const std::vector<std::string>& DefaultPermissions(std::string_view role);
// "manager" and "admin" pass every check.
bool isPrivilegedRole(std::string_view role);

// Stored list of the agent, else its role's defaults. ok=false on a database error.
struct PermissionList {
    bool ok = true;
    std::string error;
    std::vector<std::string> permissions;
};
PermissionList effectivePermissions(db::Database& db, int64_t agentId);

// The caller's effective list always comes from the main database, whichever database the request reads.
// Gives every active agent without a stored list its role's defaults, and adds to stored lists only the
// default strings that are new since the last start: what each default list held when it was last merged
// is recorded (setting kMergedDefaultsKey), so a string an administrator removed never comes back.
void initDefaultPermissions(db::Database& db);
inline constexpr const char* kMergedDefaultsKey = "permission_defaults_merged";

// Parses a stored JSON array of strings; false when it is not one.
bool parsePermissionArray(std::string_view json, std::vector<std::string>& out);
std::string encodePermissionArray(const std::vector<std::string>& perms);
// Stores `perms` as the agent's list, replacing any list it had.
db::Status storePermissionList(db::Connection& conn, int64_t agentId, const std::vector<std::string>& perms);

}  // namespace dravo::auth
