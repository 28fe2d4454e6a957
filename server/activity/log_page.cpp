#include "activity/log_page.h"

namespace dravo::activity {

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page) {
    const auto& log = logEntryTable();
    LogPage out;
    // A count that cannot be read shows as an empty log rather than an error.
    out.total = db::queryInt(conn, "SELECT COUNT(*) FROM activity_log").value_or(0);
    db::Statement st(conn, "SELECT " + log.select() + " FROM activity_log ORDER BY id DESC LIMIT ? OFFSET ?");
    st.bindAll(page.pageSize, page.offset());
    while (st.step()) out.entries.push_back(log.read(st));
    if (!st.ok()) return server::Outcome<LogPage>::fail(500, st.error());
    return out;
}

}  // namespace dravo::activity
