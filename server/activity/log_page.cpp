#include "activity/log_page.h"

namespace dravo::activity {

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page) {
    const auto& log = logEntryTable();
    LogPage out;
    // The count and the page from one state of the file, whoever writes meanwhile.
    db::ReadSnapshot snapshot(conn);
    // A count that cannot be read shows as an empty log rather than an error.
    out.total = db::queryInt(conn, "SELECT COUNT(*) FROM activity_log").value_or(0);
    // Newest first, as "ORDER BY id DESC LIMIT ? OFFSET ?" gives them; the page's ids are found by stepping
    // over the id index from whichever end is nearer, and only the page's own rows are read.
    const db::SeekPage seek{"SELECT " + log.select() + " FROM activity_log", "activity_log", "activity_log", "",
                            " ORDER BY id DESC"};
    const db::SeekWindow window = db::seekWindow(page, out.total);
    db::Statement st(conn, db::seekPageSql(seek, window.fromEnd));
    st.bindAll(window.limit, window.offset);
    while (st.step()) out.entries.push_back(log.read(st));
    if (!st.ok()) return server::Outcome<LogPage>::fail(500, st.error());
    return out;
}

}  // namespace dravo::activity
