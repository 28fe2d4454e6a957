/*
 * Reads a table's change token in one statement with a count of its triggers, so both come from
 * one state.
 */
#include "db/change_token.h"

namespace dravo::db {

std::optional<std::string> readChangeToken(Connection& conn, const schema::ChangeToken& token) {
    Statement st(conn,
                 "SELECT (SELECT value FROM app_settings WHERE key = ?), (SELECT COUNT(*) FROM sqlite_master "
                 "WHERE type = 'trigger' AND tbl_name = ? AND name IN (?, ?, ?))");
    st.bindAll(token.key, token.table, token.triggers[0], token.triggers[1], token.triggers[2]);
    // A missing key gives NULL here, not zero rows.
    if (!st.step() || st.isNull(0) || st.i64(1) != 3) return std::nullopt;
    return st.text(0);
}

}  // namespace dravo::db
