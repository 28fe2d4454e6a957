#include "activity/log_page.h"

namespace dravo::activity {

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page) {
    LogPage out;
    // A count that cannot be read shows as an empty log rather than an error.
    out.total = db::queryInt(conn, "SELECT COUNT(*) FROM activity_log").value_or(0);
    db::Statement st(conn,
                     "SELECT id, agent_id, agent_name, action, entity_type, entity_id, old_values, new_values, "
                     "created_at, reverted FROM activity_log ORDER BY id DESC LIMIT ? OFFSET ?");
    st.bindAll(page.pageSize, page.offset());
    while (st.step())
        out.entries.push_back({st.i64(0), st.i64(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
                               st.text(7), st.text(8), st.i64(9)});
    if (!st.ok()) return server::Outcome<LogPage>::fail(500, st.error());
    return out;
}

}  // namespace dravo::activity
