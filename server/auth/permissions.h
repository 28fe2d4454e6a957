#pragma once
// Permission strings, the default lists per role and the caller's effective list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::db {
class Database;
class Connection;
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

// Gives every active agent its role's defaults, adding new default strings to stored lists and never
// removing any.
void initDefaultPermissions(db::Database& db);

// Parses a stored JSON array of strings; false when it is not one.
bool parsePermissionArray(std::string_view json, std::vector<std::string>& out);
std::string encodePermissionArray(const std::vector<std::string>& perms);

}  // namespace dravo::auth
