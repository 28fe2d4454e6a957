#include "db/list_query.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "text/persian.h"
#include "text/text.h"

#include <cctype>

namespace dravo::db {

using nlohmann::ordered_json;

void bindArgs(Statement& st, const SqlArgs& args, int first) {
    int i = first;
    for (const auto& a : args) {
        std::visit([&](const auto& v) { st.bind(i, v); }, a);
        ++i;
    }
}

PageParams pageParams(std::string_view page, std::string_view pageSize) {
    PageParams p;
    if (auto v = parseInt(page); v && *v >= 1) p.page = *v;
    if (auto v = parseInt(pageSize); v && *v >= 1) p.pageSize = std::min(*v, kMaxPageSize);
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

std::string foldedLikeArg(std::string_view text) { return likeArg(foldPersian(text)); }

Filter& Filter::add(std::string_view condition, SqlArgs args) {
    sql_ += " AND ";
    sql_ += condition;
    for (auto& a : args) args_.push_back(std::move(a));
    return *this;
}

Filter& Filter::text(std::string_view value, std::string_view condition, int placeholders) {
    if (value.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), std::string(value));
    return add(condition, std::move(args));
}

Filter& Filter::like(std::string_view value, std::string_view condition, int placeholders) {
    if (value.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), likeArg(value));
    return add(condition, std::move(args));
}

Filter& Filter::folded(std::string_view value, std::string_view condition, int placeholders) {
    std::string f = foldPersian(value);
    if (f.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), likeArg(f));
    return add(condition, std::move(args));
}

Filter& Filter::number(std::string_view value, std::string_view condition) {
    std::string v = trim(value);
    if (v.empty()) return *this;
    if (auto i = parseInt(v)) return add(condition, {*i});
    if (auto d = parseDouble(v)) return add(condition, {*d});
    return *this;
}

Filter& Filter::integer(std::string_view value, std::string_view condition) {
    std::string v = trim(value);
    if (v.empty()) return *this;
    if (auto i = parseInt(v)) return add(condition, {*i});
    return *this;
}

Filter& Filter::draftRule(std::string_view showDrafts, std::string_view status, std::string_view alias) {
    if (showDrafts == "true") return *this;
    std::string column = std::string(alias) + ".status";
    if (!status.empty()) return add(column + " = ?", {std::string(status)});
    return add(column + " != 'draft'");
}

namespace {

bool endsWithDesc(std::string_view order) {
    while (!order.empty() && order.back() == ' ') order.remove_suffix(1);
    if (order.size() < 5) return false;
    std::string tail(order.substr(order.size() - 5));
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tail == " DESC";
}

}  // namespace

std::string seekPageSql(const SeekPage& seek) {
    std::string order = seek.order + ", " + seek.alias + ".rowid" + (endsWithDesc(seek.order) ? " DESC" : "");
    std::string sql = seek.head;
    sql += " WHERE ";
    sql += seek.alias;
    sql += ".rowid IN (SELECT ";
    sql += seek.alias;
    sql += ".rowid FROM ";
    sql += seek.from;
    sql += seek.where;
    sql += order;
    sql += " LIMIT ? OFFSET ?)";
    sql += order;
    return sql;
}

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

}  // namespace dravo::db
