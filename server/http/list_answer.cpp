/*
 * Runs list queries and writes their answers in two forms: numbered pages with a total, and keyset
 * scrolling that continues below the last id seen. Each form exists twice, once building a JSON
 * tree through a RowReader and once writing JSON text directly from columns. All four query
 * functions first take a connection and return at once without one, since connectionFor has then
 * already answered. keysetSql gives both scrolling functions the same statement, so the two cannot
 * drift apart in order or limit.
 */
#include "http/list_answer.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::httpd {

using nlohmann::ordered_json;

db::PageParams paginationParams(const Request& req) { return db::pageParams(req.query("page"), req.query("page_size")); }

// An empty "after_id=" does not ask for scrolling, while "after_id=0" does and starts at the
// newest row.
bool wantsKeyset(const Request& req) { return req.hasQuery("after_id") && !req.query("after_id").empty(); }

namespace {

ordered_json nullWhenEmpty(ordered_json rows) { return rows.empty() ? ordered_json(nullptr) : std::move(rows); }

db::PooledConnection connectionFor(Request& req, Response& res) {
    // The preset text is what the client reads when the request has no database at all; otherwise
    // acquire() can replace it with its own message.
    std::string err = "database not open";
    db::PooledConnection conn;
    if (req.db) conn = req.db->acquire(&err);
    if (!conn) sendError(res, 500, err);
    return conn;
}

// The list's row count; a failure counts as 0.
int64_t countRows(db::Connection& conn, std::string_view countSql, const db::SqlArgs& args) {
    db::Statement count(conn, countSql);
    db::bindArgs(count, args);
    if (count.step()) return count.i64(0);
    log::warn("list count failed", {{"error", count.ok() ? std::string("no rows") : count.error()}});
    return 0;
}

// A body already written as JSON, answered as sendJson answers a tree.
void sendJsonText(Response& res, std::string body) {
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.handled = true;
    res.body = std::move(body);
}

// queryListKeyset's statement and arguments.
std::string keysetSql(const Request& req, std::string_view selectSql, std::string_view whereSql,
                      std::string_view idColumn, const db::PageParams& p, db::SqlArgs& all) {
    // whereSql must already hold a WHERE clause, because the id condition is joined with AND.
    // idColumn goes in as SQL text and so must come from the code, never from the request; the id
    // itself is bound. A missing, unreadable or non-positive after_id adds no condition.
    std::string sql(selectSql);
    sql += whereSql;
    if (auto after = parseInt(req.query("after_id")); after && *after > 0) {
        sql += " AND ";
        sql += idColumn;
        sql += " < ?";
        all.emplace_back(*after);
    }
    sql += " ORDER BY ";
    sql += idColumn;
    sql += " DESC LIMIT ?";
    // One row more than the page is asked for, to learn whether others follow: a page size of 20
    // fetches up to 21. The arguments are appended in the order of their question marks.
    all.emplace_back(p.pageSize + 1);
    return sql;
}

}  // namespace

void queryList(Request& req, Response& res, std::string_view countSql, std::string_view selectSql,
               const db::SqlArgs& args, const db::RowReader& reader, const db::SeekPage* seek) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    std::string error;
    ordered_json rows;
    // Without "page" the whole list is answered as a bare array, or null when it is empty, with no
    // envelope and no count.
    if (!req.hasQuery("page")) {
        if (!db::collectRows(*conn, selectSql, args, reader, rows, error)) return sendError(res, 500, error);
        return sendJson(res, nullWhenEmpty(std::move(rows)));
    }

    db::PageParams p = paginationParams(req);
    int64_t total = countRows(*conn, countSql, args);
    bool read = false;
    if (seek) {
        read = db::collectSeekPage(*conn, *seek, args, p, total, reader, rows, error);
    } else {
        // The list's own arguments stay in front, as their question marks come before LIMIT and
        // OFFSET. selectSql must end where a LIMIT may follow, so its ORDER BY belongs inside it.
        db::SqlArgs paged = args;
        paged.emplace_back(p.pageSize);
        paged.emplace_back(p.offset());
        read = db::collectRows(*conn, std::string(selectSql) + " LIMIT ? OFFSET ?", paged, reader, rows, error);
    }
    if (!read) return sendError(res, 500, error);
    sendListPage(res, std::move(rows), total, p);
}

void sendListPage(Response& res, ordered_json rows, int64_t total, const db::PageParams& p) {
    // The rows go in last: an ordered object that grows copies its members (its keys are const), and the
    // page's rows are most of the answer.
    ordered_json body;
    // An ordered object writes its members in the order they were first set, so this null reserves
    // the first place for the rows.
    body["data"] = nullptr;
    body["total"] = total;
    body["page"] = p.page;
    body["page_size"] = p.pageSize;
    body["total_pages"] = db::totalPages(total, p.pageSize);
    body["data"] = nullWhenEmpty(std::move(rows));
    sendJson(res, body);
}

void sendListPageJson(Response& res, std::string_view rows, int64_t total, const db::PageParams& p,
                      std::string_view rowsKey) {
    // The envelope as sendListPage's dump writes it, around rows already written as JSON.
    std::string body;
    // The fixed text takes 50 characters, which leaves 46 for the digits of the four numbers
    // before the string may have to grow. The rows and the key are copied in unescaped, so `rows`
    // must be one complete JSON value and the key plain text.
    body.reserve(rows.size() + rowsKey.size() + 96);
    body += "{\"";
    body += rowsKey;
    body += "\":";
    body += rows;
    for (auto [key, value] : {std::pair<const char*, int64_t>{",\"total\":", total}, {",\"page\":", p.page},
                              {",\"page_size\":", p.pageSize},
                              {",\"total_pages\":", db::totalPages(total, p.pageSize)}}) {
        body += key;
        body += std::to_string(value);
    }
    body += '}';
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.handled = true;
    res.body = std::move(body);
}

void queryListKeyset(Request& req, Response& res, std::string_view selectSql, std::string_view whereSql,
                     const db::SqlArgs& args, std::string_view idColumn, const db::RowReader& reader,
                     const RecordId& idOf) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    db::PageParams p = paginationParams(req);
    db::SqlArgs all = args;
    const std::string sql = keysetSql(req, selectSql, whereSql, idColumn, p, all);

    ordered_json rows;
    std::string error;
    size_t fetched = 0;
    if (!db::collectRows(*conn, sql, all, reader, rows, error, &fetched)) return sendError(res, 500, error);
    // Counted on the rows the database returned, so that an unreadable row does not end the scrolling.
    bool hasMore = static_cast<int64_t>(fetched) > p.pageSize;
    // Drops the extra row only when it is there. With a page size of 20, 21 fetched rows of which
    // one was unreadable leave 20: none is erased, has_more is still true, and last_id comes from
    // the last row sent, so the next page skips nothing.
    if (static_cast<int64_t>(rows.size()) > p.pageSize) rows.erase(rows.size() - 1);
    int64_t lastId = 0;
    if (!rows.empty()) {
        const ordered_json& last = rows.back();
        // idOf serves lists whose rows do not carry a numeric "id"; without either, last_id stays
        // 0.
        if (idOf) lastId = idOf(last);
        else if (last.contains("id") && last["id"].is_number()) lastId = last["id"].get<int64_t>();
    }
    ordered_json body;
    body["data"] = nullptr;  // filled last, as in sendListPage
    body["has_more"] = hasMore;
    body["last_id"] = lastId;
    body["data"] = nullWhenEmpty(std::move(rows));
    sendJson(res, body);
}

void queryListJson(Request& req, Response& res, std::string_view countSql, std::string_view selectSql,
                   const db::SqlArgs& args, const std::vector<db::JsonColumn>& columns, const db::SeekPage* seek) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    std::string error;
    std::string rows;
    if (!req.hasQuery("page")) {
        if (!db::collectJsonRows(*conn, selectSql, args, columns, {}, rows, error)) return sendError(res, 500, error);
        return sendJsonText(res, std::move(rows));
    }
    db::PageParams p = paginationParams(req);
    int64_t total = countRows(*conn, countSql, args);
    bool read = false;
    if (seek) {
        read = db::collectSeekPageJson(*conn, *seek, args, p, total, columns, {}, rows, error);
    } else {
        db::SqlArgs paged = args;
        paged.emplace_back(p.pageSize);
        paged.emplace_back(p.offset());
        read = db::collectJsonRows(*conn, std::string(selectSql) + " LIMIT ? OFFSET ?", paged, columns, {}, rows, error);
    }
    if (!read) return sendError(res, 500, error);
    sendListPageJson(res, rows, total, p);
}

void queryListKeysetJson(Request& req, Response& res, std::string_view selectSql, std::string_view whereSql,
                         const db::SqlArgs& args, std::string_view idColumn,
                         const std::vector<db::JsonColumn>& columns) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    db::PageParams p = paginationParams(req);
    db::SqlArgs all = args;
    const std::string sql = keysetSql(req, selectSql, whereSql, idColumn, p, all);
    // The position in `columns` is used as the column number of the statement, so both must have
    // the same order. Without an integer column named "id", last_id is 0.
    int idAt = -1;
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].key == "id" && columns[c].kind == db::JsonColumn::Integer) idAt = static_cast<int>(c);

    db::Statement st(*conn, sql);
    if (!st.ok()) return sendError(res, 500, st.error());
    db::bindArgs(st, all);
    std::string rows = "[";
    int64_t fetched = 0, lastId = 0;
    // The row past the page only says that there are more.
    while (st.step() && ++fetched <= p.pageSize) {
        if (fetched > 1) rows += ',';
        db::appendJsonRecord(rows, st, columns);
        lastId = idAt >= 0 ? st.i64(idAt) : 0;
    }
    // step() also returns false on an error, so the loop's end alone does not prove a complete
    // page. Nothing has been sent yet, and the rows gathered so far can still give way to a 500.
    if (!st.ok()) return sendError(res, 500, st.error());
    std::string body = "{\"data\":";
    // The closing bracket is added only when there are rows; with none, the opened array is left
    // out and null is written instead.
    body += fetched == 0 ? std::string_view("null") : std::string_view(rows += ']');
    body += ",\"has_more\":";
    // The loop stops at the extra row, so with a page size of 20 the count is 21 when more rows
    // follow and at most 20 otherwise.
    body += fetched > p.pageSize ? "true" : "false";
    body += ",\"last_id\":";
    body += std::to_string(lastId);
    body += '}';
    sendJsonText(res, std::move(body));
}

}  // namespace dravo::httpd
