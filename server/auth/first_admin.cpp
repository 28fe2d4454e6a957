/*
 * Gives an empty database its first account, so that someone can log in and create the others. It
 * stops without creating anything if the count, the random source or the hashing fails, and as
 * long as the table stays empty the next call tries again.
 */
#include "auth/first_admin.h"

#include <cstdio>
#include <cstdlib>

#include "db/acquire.h"
#include "crypto/crypto.h"
#include "password/password.h"
#include "core/log.h"

namespace dravo::auth {

void ensureFirstAdministrator(db::Database& database) {
    auto conn = db::acquireOrLog(database, "Failed to check for agents");
    if (!conn) return;
    std::string err;
    auto count = db::queryInt(*conn, "SELECT COUNT(*) FROM agents", &err);
    // A failed count is not a count of zero: going on here could add an administrator to a
    // database that already has agents.
    if (!count) {
        log::error("Failed to count agents", {{"error", err}});
        return;
    }
    if (*count > 0) return;

    const char* fromEnv = std::getenv("DRAVO_ADMIN_PASSWORD");
    // A variable that is set but empty counts as unset, so a password is generated.
    bool generated = !(fromEnv && *fromEnv);
    std::string password = generated ? randomHex(8) : std::string(fromEnv);
    if (password.empty()) {
        log::error("Random source failed; first administrator not created");
        return;
    }
    std::string stored = password::hash(password);
    if (stored.empty()) {
        log::error("Password hashing failed; first administrator not created");
        return;
    }
    db::Statement st(*conn,
                     "INSERT INTO agents (username, first_name, last_name, role, is_active, password) VALUES "
                     "('admin', 'مدیر', 'سیستم', 'manager', 1, ?)");
    st.bind(1, stored);
    if (!st.run()) {
        log::error("Failed to create default administrator", {{"error", st.error()}});
        return;
    }
    log::info("Default administrator account created", {{"username", "admin"}});
    if (generated) {
        std::printf("Created administrator account 'admin' with password: %s\n", password.c_str());
        std::printf("Write it down: it is shown only this once.\n");
        // Without the flush the lines could wait in the buffer while the process runs, since
        // stdout is usually fully buffered when sent to a pipe or file.
        std::fflush(stdout);
    }
}

}  // namespace dravo::auth
