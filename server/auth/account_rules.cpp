/*
 * Decides whether one account may create, change, delete or re-permission another, giving nullptr
 * when the write is allowed and otherwise a Persian message with the reason. It only judges; the
 * caller supplies the roles and lists and does the writing. The checks share holds, where a
 * privileged role passes whatever its own list says.
 */
#include "auth/account_rules.h"

#include <algorithm>

#include "auth/permissions.h"

namespace dravo::auth {
namespace {

constexpr const char* kNeedsAccountManager =
    "فقط کسی که مدیریت مشاوران را دارد می‌تواند نقش، دسترسی‌ها یا رمز عبور دیگران را تغییر دهد";
constexpr const char* kOwnRole = "نقش خودتان را نمی‌توانید تغییر دهید";
constexpr const char* kBeyondOwnRights = "نمی‌توانید دسترسی‌ای را بدهید که خودتان ندارید";
constexpr const char* kPrivilegedAccounts = "فقط مدیر یا ادمین می‌تواند حساب مدیر یا ادمین را بسازد یا تغییر دهد";

bool privileged(const Actor& a) { return isPrivilegedRole(a.role); }

bool holds(const Actor& a, const std::string& p) {
    return privileged(a) || std::find(a.permissions.begin(), a.permissions.end(), p) != a.permissions.end();
}

// An empty list passes, so a role without default permissions asks nothing of the actor.
bool holdsAll(const Actor& a, const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [&](const std::string& p) { return holds(a, p); });
}

}  // namespace

const char* refuseAccountWrite(const Actor& actor, const AccountChange& change) {
    // A targetId of 0 means a new account, which is therefore never the actor's own.
    bool creating = change.targetId == 0;
    bool self = !creating && change.targetId == actor.id;
    // Managers' and administrators' accounts pass every check, so only their peers touch them.
    bool touchesPrivileged = isPrivilegedRole(change.newRole) ||
                             (!self && isPrivilegedRole(change.currentRole));
    if (touchesPrivileged && !privileged(actor)) return kPrivilegedAccounts;
    if (creating) {
        // The creator knows the new account's password: it may not hold more than the creator does.
        return holdsAll(actor, DefaultPermissions(change.newRole)) ? nullptr : kBeyondOwnRights;
    }
    if (change.newRole != change.currentRole) {
        // Tested before the management right, so holding admin:manage_agents does not let an
        // unprivileged actor change its own role.
        if (self && !privileged(actor)) return kOwnRole;
        if (!holds(actor, "admin:manage_agents")) return kNeedsAccountManager;
        if (!holdsAll(actor, DefaultPermissions(change.newRole))) return kBeyondOwnRights;
    }
    if (change.setsPassword && !self && !holds(actor, "admin:manage_agents")) return kNeedsAccountManager;
    return nullptr;
}

const char* refuseAccountDelete(const Actor& actor, const std::string& targetRole) {
    return isPrivilegedRole(targetRole) && !privileged(actor) ? kPrivilegedAccounts : nullptr;
}

const char* refusePermissionWrite(const Actor& actor, const std::string& targetRole,
                                  const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (!holds(actor, "admin:manage_agents")) return kNeedsAccountManager;
    if (isPrivilegedRole(targetRole) && !privileged(actor)) return kPrivilegedAccounts;
    // Only added permissions are checked: going from {a} to {a, b} needs the actor to hold b,
    // while keeping or removing a needs nothing more.
    for (const auto& p : after)
        if (std::find(before.begin(), before.end(), p) == before.end() && !holds(actor, p)) return kBeyondOwnRights;
    return nullptr;
}

}  // namespace dravo::auth
