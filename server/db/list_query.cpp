#include "db/list_query.h"

#include <nlohmann/json.hpp>

#include "http/json.h"
#include "log/log.h"
#include "text/text.h"

namespace dravo::db {

using nlohmann::ordered_json;

void bindArgs(Statement& st, const SqlArgs& args, int first) {
    int i = first;
    for (const auto& a : args) {
        std::visit([&](const auto& v) { st.bind(i, v); }, a);
        ++i;
    }
}

PageParams paginationParams(const httpd::Request& req) {
    PageParams p;
    if (auto v = parseInt(req.query("page")); v && *v >= 1) p.page = *v;
    if (auto v = parseInt(req.query("page_size")); v && *v >= 1) p.pageSize = std::min(*v, kMaxPageSize);
    // Keeps the offset arithmetic far from overflow for absurd page numbers.
    const int64_t maxPage = INT64_MAX / kMaxPageSize;
    if (p.page > maxPage) p.page = maxPage;
    return p;
}

int64_t totalPages(int64_t total, int64_t pageSize) {
    if (pageSize <= 0) pageSize = kDefaultPageSize;
    int64_t pages = total <= 0 ? 0 : (total + pageSize - 1) / pageSize;
    return pages < 1 ? 1 : pages;
}

std::string likeArg(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    s += '%';
    s += text;
    s += '%';
    return s;
}

Filter& Filter::add(std::string_view condition, SqlArgs args) {
    sql_ += " AND ";
    sql_ += condition;
    for (auto& a : args) args_.push_back(std::move(a));
    return *this;
}

Filter& Filter::text(const httpd::Request& req, std::string_view param, std::string_view condition,
                     int placeholders) {
    std::string v = req.query(param);
    if (v.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), v);
    return add(condition, std::move(args));
}

Filter& Filter::like(const httpd::Request& req, std::string_view param, std::string_view condition,
                     int placeholders) {
    std::string v = req.query(param);
    if (v.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), likeArg(v));
    return add(condition, std::move(args));
}

Filter& Filter::number(const httpd::Request& req, std::string_view param, std::string_view condition) {
    std::string v = trim(req.query(param));
    if (v.empty()) return *this;
    if (auto i = parseInt(v)) return add(condition, {*i});
    if (auto d = parseDouble(v)) return add(condition, {*d});
    return *this;
}

Filter& Filter::integer(const httpd::Request& req, std::string_view param, std::string_view condition) {
    std::string v = trim(req.query(param));
    if (v.empty()) return *this;
    if (auto i = parseInt(v)) return add(condition, {*i});
    return *this;
}

Filter& Filter::draftRule(const httpd::Request& req, std::string_view alias) {
    if (req.query("show_drafts") == "true") return *this;
    std::string column = std::string(alias) + ".status";
    std::string status = req.query("status");
    if (!status.empty()) return add(column + " = ?", {status});
    return add(column + " != 'draft'");
}

bool wantsKeyset(const httpd::Request& req) { return req.hasQuery("after_id") && !req.query("after_id").empty(); }

bool collectRows(Connection& conn, std::string_view sql, const SqlArgs& args, const RowReader& reader,
                 ordered_json& out, std::string& error, size_t* fetched) {
    out = ordered_json::array();
    if (fetched) *fetched = 0;
    Statement st(conn, sql);
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    bindArgs(st, args);
    while (st.step()) {
        if (fetched) ++*fetched;
        ordered_json rec;
        std::string rowError;
        if (reader(st, rec, rowError)) out.push_back(std::move(rec));
        else log::warn("list row skipped", {{"error", rowError}});
    }
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    return true;
}

namespace {

ordered_json nullWhenEmpty(ordered_json rows) { return rows.empty() ? ordered_json(nullptr) : std::move(rows); }

PooledConnection connectionFor(httpd::Request& req, httpd::Response& res) {
    std::string err = "database not open";
    PooledConnection conn;
    if (req.db) conn = req.db->acquire(&err);
    if (!conn) sendError(res, 500, err);
    return conn;
}

}  // namespace

void queryList(httpd::Request& req, httpd::Response& res, std::string_view countSql, std::string_view selectSql,
               const SqlArgs& args, const RowReader& reader) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    std::string error;
    ordered_json rows;
    if (!req.hasQuery("page")) {
        if (!collectRows(*conn, selectSql, args, reader, rows, error)) return httpd::sendError(res, 500, error);
        return httpd::sendJson(res, nullWhenEmpty(std::move(rows)));
    }

    PageParams p = paginationParams(req);
    int64_t total = 0;
    {
        Statement count(*conn, countSql);
        bindArgs(count, args);
        if (count.step()) total = count.i64(0);
        else log::warn("list count failed", {{"error", count.ok() ? std::string("no rows") : count.error()}});
    }
    SqlArgs paged = args;
    paged.emplace_back(p.pageSize);
    paged.emplace_back(p.offset());
    std::string sql(selectSql);
    sql += " LIMIT ? OFFSET ?";
    if (!collectRows(*conn, sql, paged, reader, rows, error)) return httpd::sendError(res, 500, error);

    ordered_json body;
    body["data"] = nullWhenEmpty(std::move(rows));
    body["total"] = total;
    body["page"] = p.page;
    body["page_size"] = p.pageSize;
    body["total_pages"] = totalPages(total, p.pageSize);
    httpd::sendJson(res, body);
}

void queryListKeyset(httpd::Request& req, httpd::Response& res, std::string_view selectSql,
                     std::string_view whereSql, const SqlArgs& args, std::string_view idColumn,
                     const RowReader& reader, const RecordId& idOf) {
    auto conn = connectionFor(req, res);
    if (!conn) return;
    PageParams p = paginationParams(req);
    std::string sql(selectSql);
    sql += whereSql;
    SqlArgs all = args;
    if (auto after = parseInt(req.query("after_id")); after && *after > 0) {
        sql += " AND ";
        sql += idColumn;
        sql += " < ?";
        all.emplace_back(*after);
    }
    sql += " ORDER BY ";
    sql += idColumn;
    sql += " DESC LIMIT ?";
    all.emplace_back(p.pageSize + 1);

    ordered_json rows;
    std::string error;
    size_t fetched = 0;
    if (!collectRows(*conn, sql, all, reader, rows, error, &fetched)) return httpd::sendError(res, 500, error);
    // Counted on the rows the database returned, so that an unreadable row does not end the scrolling.
    bool hasMore = static_cast<int64_t>(fetched) > p.pageSize;
    if (static_cast<int64_t>(rows.size()) > p.pageSize) rows.erase(rows.size() - 1);
    int64_t lastId = 0;
    if (!rows.empty()) {
        const ordered_json& last = rows.back();
        if (idOf) lastId = idOf(last);
        else if (last.contains("id") && last["id"].is_number()) lastId = last["id"].get<int64_t>();
    }
    ordered_json body;
    body["data"] = nullWhenEmpty(std::move(rows));
    body["has_more"] = hasMore;
    body["last_id"] = lastId;
    httpd::sendJson(res, body);
}

}  // namespace dravo::db
