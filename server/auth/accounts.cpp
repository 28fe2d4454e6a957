/*
 * Reads accounts from the agents table and decides whether a user name and password open one. Both
 * lookups share one column list and one row reader, so they fill an Account alike. The login check
 * asks the throttle first, then reads the account, then tests the password, and reports the result
 * back to the throttle.
 */
#include "auth/accounts.h"

#include "db/acquire.h"
#include "core/log.h"
#include "password/password.h"

namespace dravo::auth {
namespace {

// readAccount reads these columns by position, so the two must change together. A NULL password is
// read as '' and a NULL is_active as 0, which makes the account inactive.
constexpr const char* kAccountColumns =
    "SELECT id, first_name, last_name, role, username, COALESCE(password, ''), COALESCE(is_active, 0) FROM agents ";

Account readAccount(db::Statement& st) {
    return {st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.i64(6) == 1};
}

// The new form replaces the old only if nobody changed the password in between.
void storeUpgradedHash(db::Connection& conn, const Account& a, std::string_view text) {
    // An empty result means hashing failed; the stored form then stays as it is and still works at
    // the next login.
    std::string fresh = password::hash(text);
    if (fresh.empty()) return;
    db::Statement st(conn, "UPDATE agents SET password = ? WHERE id = ? AND password = ?");
    st.bindAll(fresh, a.id, a.password);
    if (!st.run()) log::warn("Failed to upgrade a stored password", {{"agent_id", a.id}, {"error", st.error()}});
}

}  // namespace

db::One<Account> accountById(db::Connection& conn, int64_t id) {
    return db::queryOne(conn, std::string(kAccountColumns) + "WHERE id = ?", {id}, readAccount);
}

db::One<Account> accountByName(db::Connection& conn, std::string_view username) {
    return db::queryOne(conn, std::string(kAccountColumns) + "WHERE username = ?", {std::string(username)},
                        readAccount);
}

server::Outcome<Account> checkCredentials(db::Database& main, LoginThrottle& throttle, std::string_view username,
                                          std::string_view text, std::string_view address) {
    using Out = server::Outcome<Account>;
    if (throttle.refused(username, address)) return Out::fail(429, kTooManyFailures);
    auto conn = db::acquireOrLog(main, "Login lookup failed");
    if (!conn) return Out::fail(500, "internal error");
    auto found = accountByName(*conn, username);
    if (found.failed()) {
        log::error("Login lookup failed", {{"error", found.error}});
        return Out::fail(500, "internal error");
    }
    password::Check check = password::Check::Mismatch;
    // With no such account, check stays Mismatch, so an unknown name counts as a failure and gets
    // the same 401 as a wrong password.
    if (found) check = password::verify(found.value.password, text);
    else password::verifyNothing(text);
    if (check == password::Check::Mismatch) {
        throttle.failed(username, address);
        return Out::fail(401, kBadLogin);
    }
    // This comes before the active test: a right password counts as a success for the name even
    // when the account is then refused with 403.
    throttle.succeeded(username);
    if (!found.value.active) return Out::fail(403, kInactiveAccount);
    if (check == password::Check::MatchRehash) storeUpgradedHash(*conn, found.value, text);
    return found.value;
}

}  // namespace dravo::auth
