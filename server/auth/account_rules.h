#pragma once
// Who may change what about an account: only holders of admin:manage_agents change roles, lists of
// rights or other people's passwords; nobody raises their own role or hands out a right they lack
// (a new account counts: its creator knows its password); only managers and administrators touch their
// peers' accounts. Each refusal is its message; nullptr means allowed.
#include <cstdint>
#include <string>
#include <vector>

namespace dravo::auth {

struct Actor {
    int64_t id = 0;
    std::string role;
    std::vector<std::string> permissions;  // effective list (ignored for privileged roles)
};

struct AccountChange {
    int64_t targetId = 0;       // 0: a new account
    std::string currentRole;    // of the stored account ("" for a new one)
    std::string newRole;        // after the change
    bool setsPassword = false;
};

const char* refuseAccountWrite(const Actor& actor, const AccountChange& change);
const char* refuseAccountDelete(const Actor& actor, const std::string& targetRole);
const char* refusePermissionWrite(const Actor& actor, const std::string& targetRole,
                                  const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace dravo::auth
