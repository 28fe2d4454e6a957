#include "activity/log_page.h"

namespace dravo::activity {

namespace {

// The count and one page's rows, handing each row to `each`; the count and the rows are read from one state
// of the file, whoever writes meanwhile.
template <class Each>
server::Outcome<int64_t> walkLogPage(db::Connection& conn, const db::PageParams& page, Each each) {
    const auto& log = logEntryTable();
    db::ReadSnapshot snapshot(conn);
    // A count that cannot be read shows as an empty log rather than an error.
    int64_t total = db::queryInt(conn, "SELECT COUNT(*) FROM activity_log").value_or(0);
    // Newest first, as "ORDER BY id DESC LIMIT ? OFFSET ?" gives them; the page's ids are found by stepping
    // over the id index from whichever end is nearer, and only the page's own rows are read.
    const db::SeekPage seek{"SELECT " + log.select() + " FROM activity_log", "activity_log", "activity_log", "",
                            " ORDER BY id DESC"};
    const db::SeekWindow window = db::seekWindow(page, total);
    db::Statement st(conn, db::seekPageSql(seek, window.fromEnd));
    st.bindAll(window.limit, window.offset);
    while (st.step()) each(st);
    if (!st.ok()) return server::Outcome<int64_t>::fail(500, st.error());
    return total;
}

}  // namespace

server::Outcome<LogPage> readLogPage(db::Connection& conn, const db::PageParams& page) {
    LogPage out;
    auto walked = walkLogPage(conn, page, [&](db::Statement& row) { out.entries.push_back(logEntryTable().read(row)); });
    if (!walked.ok()) return server::Outcome<LogPage>::fail(walked.status, walked.error);
    out.total = walked.value;
    return out;
}

server::Outcome<LogPageText> readLogPageJson(db::Connection& conn, const db::PageParams& page) {
    // The entries' JSON straight from the columns: a tree per entry would cost more than reading the page.
    static const std::vector<db::JsonColumn> columns = db::jsonColumnsOf(logEntryTable());
    LogPageText out;
    out.entries = "[";
    bool first = true;
    auto walked = walkLogPage(conn, page, [&](db::Statement& row) {
        if (!first) out.entries += ',';
        first = false;
        db::appendJsonRecord(out.entries, row, columns);
    });
    if (!walked.ok()) return server::Outcome<LogPageText>::fail(walked.status, walked.error);
    out.entries += ']';
    out.total = walked.value;
    return out;
}

}  // namespace dravo::activity
