/*
 * Builds the SQL of filtered lists and reads one page of such a list from SQLite. Filter gathers
 * conditions with their arguments in placeholder order; a SeekPage's parts are then joined so that
 * the page's rowids are chosen first and the full rows read just for those. The rowids come either
 * from SQLite, stepping in from the nearer end, or from sort keys read into memory and picked
 * there. Both ways end in one callback, which passes the statement to a reader that builds JSON
 * objects or to one that writes JSON text. They must agree on one order, ended by the rowid, or
 * rows would repeat or go missing between pages.
 */
#include "db/list_query.h"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "core/json.h"
#include "core/log.h"
#include "db/record.h"
#include "db/sql_value.h"
#include "text/persian.h"
#include "text/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace dravo::db {

using nlohmann::ordered_json;

// Arguments are bound by position from `first` on, so their order must be that of the placeholders
// in the SQL; the visit picks the bind for the type each one holds.
void bindArgs(Statement& st, const SqlArgs& args, int first) {
    int i = first;
    for (const auto& a : args) {
        std::visit([&](const auto& v) { st.bind(i, v); }, a);
        ++i;
    }
}

// Input that is not a number of at least 1 ("0", "-3", "abc") is no error: the field keeps the
// default PageParams gives it.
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
    // Rounds up: 41 rows at 20 a page give (41 + 19) / 20 = 3 pages, 40 rows give 59 / 20 = 2. An
    // empty list still counts as one page.
    int64_t pages = total <= 0 ? 0 : (total + pageSize - 1) / pageSize;
    return pages < 1 ? 1 : pages;
}

// A '%' or '_' inside the text is passed on as it is and so works as a wildcard; foldedAny chooses
// its condition by that.
std::string likeArg(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    s += '%';
    s += text;
    s += '%';
    return s;
}

std::string foldedLikeArg(std::string_view text) { return likeArg(foldPersian(text)); }

// Each condition is put after " AND ", so the WHERE clause this is joined to must already hold a
// first term, such as "WHERE 1=1". The arguments must be as many as the condition's placeholders,
// since those of later conditions are bound right after them.
Filter& Filter::add(std::string_view condition, SqlArgs args) {
    sql_ += " AND ";
    sql_ += condition;
    for (auto& a : args) args_.push_back(std::move(a));
    return *this;
}

// The same value is bound `placeholders` times: "(a = ? OR b = ?)" needs 2. An empty value means
// no filter, not a search for empty texts.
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
    // Tested after folding: if nothing is left of the value, the pattern would be "%%", which
    // matches any text but drops rows where the column is NULL.
    if (f.empty()) return *this;
    SqlArgs args(static_cast<size_t>(placeholders), likeArg(f));
    return add(condition, std::move(args));
}

Filter& Filter::foldedAny(std::string_view value, std::initializer_list<std::string_view> texts) {
    std::string f = foldPersian(value);
    if (f.empty() || texts.size() == 0) return *this;
    std::string condition;
    // Without wildcards one folded_has call takes the folded search once, bound bare with no '%'
    // around it, followed by the texts to look in.
    if (f.find_first_of("%_") == std::string::npos) {
        condition = "folded_has(?";
        for (auto t : texts) (condition += ", ") += t;
        condition += ")";
        return add(condition, {std::move(f)});
    }
    // With a wildcard the search has to go through LIKE: two texts a and b give "(fold(a) LIKE ?
    // OR fold(b) LIKE ?)".
    for (auto t : texts) {
        condition += condition.empty() ? "(" : " OR ";
        ((condition += "fold(") += t) += ") LIKE ?";
    }
    condition += ")";
    // The value goes on as typed because folded() folds it itself, and it is bound once for each
    // text.
    return folded(value, condition, static_cast<int>(texts.size()));
}

std::optional<SqlArg> numberArg(std::string_view value) {
    std::string v = trim(value);
    if (v.empty()) return std::nullopt;
    // Whole numbers are tried first so that "12" is bound as an integer; "1.5" falls through to a
    // double.
    if (auto i = parseInt(v)) return SqlArg(*i);
    if (auto d = parseDouble(v)) return SqlArg(*d);
    return std::nullopt;
}

// A value that is no number adds no condition, so the list stays unfiltered by it rather than
// turning out empty.
Filter& Filter::number(std::string_view value, std::string_view condition) {
    if (auto arg = numberArg(value)) return add(condition, {std::move(*arg)});
    return *this;
}

Filter& Filter::integer(std::string_view value, std::string_view condition) {
    std::string v = trim(value);
    if (v.empty()) return *this;
    if (auto i = parseInt(v)) return add(condition, {*i});
    return *this;
}

// Three outcomes: with showDrafts exactly "true" nothing is added, not even the given status;
// otherwise a given status must match, so asking for 'draft' does list drafts; with neither,
// drafts are hidden.
Filter& Filter::draftRule(std::string_view showDrafts, std::string_view status, std::string_view alias) {
    if (showDrafts == "true") return *this;
    std::string column = std::string(alias) + ".status";
    if (!status.empty()) return add(column + " = ?", {std::string(status)});
    return add(column + " != 'draft'");
}

namespace {

std::string upperAscii(std::string_view s) {
    std::string out(s);
    // The cast matters: toupper is undefined for negative values, which the bytes of non-ASCII
    // text would be where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Looks at the last term alone: "a DESC, b" is ascending here. That is the direction the closing
// rowid takes.
bool endsWithDesc(std::string_view order) {
    while (!order.empty() && order.back() == ' ') order.remove_suffix(1);
    return order.size() >= 5 && upperAscii(order.substr(order.size() - 5)) == " DESC";
}

// `expr` is a view into the order text it was cut from, so that text must outlive the terms.
struct OrderTerm {
    std::string_view expr;
    bool desc = false;
};

// The terms of " ORDER BY a, b DESC". Commas inside parentheses belong to their term.
std::vector<OrderTerm> orderTerms(std::string_view order) {
    std::string_view body = trimView(order);
    if (upperAscii(body.substr(0, 8)) == "ORDER BY") body = trimView(body.substr(8));
    std::vector<std::string_view> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        // Tracks nesting so that "COALESCE(a, b) DESC, c" splits into two terms, not three.
        if (body[i] == '(') ++depth;
        else if (body[i] == ')') --depth;
        else if (body[i] == ',' && depth == 0) {
            parts.push_back(trimView(body.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(trimView(body.substr(start)));
    std::vector<OrderTerm> out;
    for (std::string_view t : parts) {
        // The tail is at most five bytes, enough for " DESC"; " ASC" is looked for in its last
        // four. The leading space keeps a column whose name merely ends in those letters from
        // being cut.
        std::string tail = upperAscii(t.substr(t.size() >= 5 ? t.size() - 5 : 0));
        if (tail == " DESC") out.push_back({trimView(t.substr(0, t.size() - 5)), true});
        else if (tail.size() >= 4 && tail.substr(tail.size() - 4) == " ASC")
            out.push_back({trimView(t.substr(0, t.size() - 4)), false});
        else out.push_back({t, false});
    }
    return out;
}

// " ORDER BY a, b DESC" -> " ORDER BY a DESC, b": every term in the other direction.
std::string reversedOrder(std::string_view order) {
    std::string out = " ORDER BY ";
    bool first = true;
    for (const auto& t : orderTerms(order)) {
        if (!first) out += ", ";
        first = false;
        out += t.expr;
        // An ascending term gets DESC and a descending one gets nothing, ascending being SQLite's
        // default. NULLs are mirrored too, as SQLite puts them first ascending and last
        // descending.
        if (!t.desc) out += " DESC";
    }
    return out;
}

// What SQLite plans for `sql`: the details of its EXPLAIN QUERY PLAN rows, one a line.
std::string plan(Connection& conn, const std::string& sql) {
    // EXPLAIN QUERY PLAN does not run the query, so its placeholders may stay unbound. If
    // preparing fails the plan is empty, none of worthPicking's phrases is found in it, and the
    // page is left to SQLite.
    sqlite3_stmt* st = nullptr;
    std::string explain = "EXPLAIN QUERY PLAN " + sql;
    std::string out;
    if (sqlite3_prepare_v2(conn.raw(), explain.c_str(), static_cast<int>(explain.size()), &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            if (const unsigned char* detail = sqlite3_column_text(st, 3)) (out += reinterpret_cast<const char*>(detail)) += '\n';
    sqlite3_finalize(st);
    return out;
}

// The rowid comes last, after one column for each order term; pickSeekPage finds it by that
// position. There is no ORDER BY, since the sorting is done in memory.
std::string keysSql(const SeekPage& seek, const std::vector<OrderTerm>& terms) {
    std::string sql = "SELECT ";
    for (const auto& t : terms) (sql += t.expr) += ", ";
    return sql + seek.alias + ".rowid FROM " + seek.from + seek.where;
}

// Is a deep page better picked here than stepped to by SQLite? Yes where SQLite would sort every row before
// the page (no index gives the order), and for a filtered list whose keys an index holds on its own: reading
// just the matching keys beats walking the order's index and reading each row to test the filter. Not where
// SQLite walks an index that holds both the filter's and the order's columns: stepping over its entries is
// already what picking would read, without the sort.
bool worthPicking(Connection& conn, const SeekPage& seek, const std::vector<OrderTerm>& terms) {
    bool desc = !terms.empty() && terms.back().desc;
    // Only the plan of this statement is looked at, so the 1s stand for whatever limit and offset
    // the page has. The order must be the one seekOrder builds, rowid included, or the plan would
    // be that of another query.
    std::string paged = "SELECT " + seek.alias + ".rowid FROM " + seek.from + seek.where + seek.order + ", " +
                        seek.alias + ".rowid" + (desc ? " DESC" : "") + " LIMIT 1 OFFSET 1";
    std::string pagedPlan = plan(conn, paged);
    // The wording SQLite uses when it has to sort, also when an index gives just the first terms
    // of the order.
    if (pagedPlan.find("TEMP B-TREE FOR") != std::string::npos) return true;
    if (pagedPlan.find("USING COVERING INDEX") != std::string::npos) return false;
    std::string_view where = trimView(seek.where);
    bool filtered = !where.empty() && where != "WHERE 1=1";
    // Asks for a second plan, this time of the unsorted key query: does one index hold both the
    // filter's columns and the keys?
    return filtered && plan(conn, keysSql(seek, terms)).find("USING COVERING INDEX") != std::string::npos;
}

}  // namespace

// The rowid settles ties between rows with equal terms. It is joined on with a comma, so the order
// must hold at least one term: " ORDER BY a.day DESC" with alias a becomes " ORDER BY a.day DESC,
// a.rowid DESC".
std::string seekOrder(const SeekPage& seek) {
    return seek.order + ", " + seek.alias + ".rowid" + (endsWithDesc(seek.order) ? " DESC" : "");
}

std::string seekPageSql(const SeekPage& seek, bool fromEnd) {
    bool desc = endsWithDesc(seek.order);
    std::string order = seekOrder(seek);
    // From the end, the rowid's direction has to turn round with the terms; otherwise rows with
    // equal terms would be counted off in another sequence and land on the wrong page.
    std::string inner = fromEnd ? reversedOrder(seek.order) + ", " + seek.alias + ".rowid" + (desc ? "" : " DESC") : order;
    std::string sql = seek.head;
    sql += " WHERE ";
    sql += seek.alias;
    sql += ".rowid IN (SELECT ";
    sql += seek.alias;
    sql += ".rowid FROM ";
    sql += seek.from;
    sql += seek.where;
    sql += inner;
    // These two placeholders follow those of the filter, so the limit and then the offset must be
    // the last arguments bound.
    sql += " LIMIT ? OFFSET ?)";
    // The subquery only chooses rows, and IN keeps no order, so the page is sorted again, in the
    // list's own direction even when it was chosen from the end.
    sql += order;
    return sql;
}

// With 100 rows and 20 a page, offset 60 gives 60 + 10 > 50, so 20 rows are taken after stepping
// over 20 from the end. With 95 rows and offset 80 the limit shrinks to 15 and the offset to 0; a
// full 20 would take in five rows of the page before. An offset at or past the total stays forward
// and finds nothing.
SeekWindow seekWindow(const PageParams& page, int64_t total) {
    int64_t offset = page.offset(), limit = page.pageSize;
    // Past the middle the far end is nearer: the same rows, stepping over fewer to reach them.
    if (offset > 0 && offset < total && offset + limit / 2 > total / 2)
        return {true, std::min(limit, total - offset), std::max<int64_t>(0, total - offset - limit)};
    return {false, limit, offset};
}

// Reads the keys of every matching row and sorts just as far as the page needs. True with no
// rowids means the page lies past the end; false means the pick could not be made, and
// readSeekPage then goes through SQLite.
bool pickSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                  std::vector<int64_t>& rowids, std::string& error) {
    rowids.clear();
    std::vector<OrderTerm> terms = orderTerms(seek.order);
    for (const auto& t : terms)
        if (upperAscii(t.expr).find("COLLATE") != std::string::npos) {
            // The keys are compared by compareSqlValues, which is told nothing of a collation
            // named in the order, so such an order is left to SQLite.
            error = "ordered with a collation";
            return false;
        }
    std::string sql = keysSql(seek, terms);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(conn.raw());
        sqlite3_finalize(st);
        return false;
    }
    int param = 1;
    for (const auto& a : args) {
        if (auto* i = std::get_if<int64_t>(&a)) sqlite3_bind_int64(st, param, *i);
        else if (auto* d = std::get_if<double>(&a)) sqlite3_bind_double(st, param, *d);
        else if (auto* t = std::get_if<std::string>(&a))
            sqlite3_bind_text(st, param, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, param);
        ++param;
    }
    const size_t width = terms.size() + 1;
    // One flat array holds the rows one after another: column c of row r is keys[r * width + c].
    std::vector<SqlValue> keys;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        for (size_t c = 0; c < width; ++c) keys.push_back(readSqlValue(st, static_cast<int>(c)));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(conn.raw());
    sqlite3_finalize(st);
    // A read that broke off is dropped whole, because ranks counted over part of the rows would
    // give a wrong page.
    if (rc != SQLITE_DONE) return false;
    const size_t n = keys.size() / width;
    // The rowid ends the order in the direction of the last term, as in seekPageSql.
    const bool lastDesc = !terms.empty() && terms.back().desc;
    // The first column that differs decides, in its own direction. Equal rows give false, as the
    // standard sorting algorithms require of a strict ordering.
    auto before = [&](size_t a, size_t b) {
        for (size_t c = 0; c < width; ++c) {
            int cmp = compareSqlValues(keys[a * width + c], keys[b * width + c]);
            if (cmp != 0) return (c < terms.size() ? terms[c].desc : lastDesc) ? cmp > 0 : cmp < 0;
        }
        return false;
    };
    size_t offset = static_cast<size_t>(std::max<int64_t>(page.offset(), 0));
    if (offset >= n) return true;
    size_t end = std::min(n, offset + static_cast<size_t>(page.pageSize));
    // Row numbers are sorted instead of the keys, so the wide key rows stay where they are.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Moves the rows of earlier pages in front of `offset` without sorting them. With 10000 rows,
    // offset 5000 and 20 a page, partial_sort then has to order only positions 5000 to 5019,
    // choosing from the back 5000.
    if (offset > 0) std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(offset), order.end(), before);
    std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(offset), order.begin() + static_cast<std::ptrdiff_t>(end),
                      order.end(), before);
    for (size_t i = offset; i < end; ++i) rowids.push_back(static_cast<int64_t>(keys[order[i] * width + width - 1].number));
    return true;
}

namespace {

// The statement and arguments of one page of `seek` (see collectSeekPage), handed to `collect`; none when the
// picked page holds no rows.
bool readSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page, int64_t total,
                  const std::function<bool(const std::string* sql, const SqlArgs& args)>& collect) {
    // The first page skips both the plan queries and the pick, as there is nothing to step over.
    if (page.offset() > 0 && worthPicking(conn, seek, orderTerms(seek.order))) {
        std::vector<int64_t> rowids;
        std::string pickError;
        if (pickSeekPage(conn, seek, args, page, rowids, pickError)) {
            // No statement at all: an empty "IN ()" is not built, and the callback gives its own
            // form of an empty page.
            if (rowids.empty()) return collect(nullptr, {});
            std::string sql = seek.head + " WHERE " + seek.alias + ".rowid IN (";
            SqlArgs ids;
            for (int64_t id : rowids) {
                sql += ids.empty() ? "?" : ", ?";
                ids.emplace_back(id);
            }
            // The ids stand in page order, but IN does not keep it, so the order is stated again.
            sql += ")" + seekOrder(seek);
            return collect(&sql, ids);
        }
    }
    // Reached when picking is not worth it and also when it failed; the pick's error is dropped
    // because this way may still succeed.
    SeekWindow w = seekWindow(page, total);
    SqlArgs paged = args;
    paged.emplace_back(w.limit);
    paged.emplace_back(w.offset);
    const std::string sql = seekPageSql(seek, w.fromEnd);
    return collect(&sql, paged);
}

}  // namespace

bool collectSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                     int64_t total, const RowReader& reader, nlohmann::ordered_json& out, std::string& error) {
    return readSeekPage(conn, seek, args, page, total, [&](const std::string* sql, const SqlArgs& bound) {
        // Set here as well as in collectRows, so that a page without a statement still answers
        // with an empty array.
        out = nlohmann::ordered_json::array();
        return !sql || collectRows(conn, *sql, bound, reader, out, error);
    });
}

bool collectSeekPageJson(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                         int64_t total, const std::vector<JsonColumn>& columns, const RowCheck& check, std::string& out,
                         std::string& error) {
    return readSeekPage(conn, seek, args, page, total, [&](const std::string* sql, const SqlArgs& bound) {
        if (sql) return collectJsonRows(conn, *sql, bound, columns, check, out, error);
        // The same text collectJsonRows writes for no rows, so an empty page looks alike whichever
        // way it was found.
        out = "null";
        return true;
    });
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
        // Counts rows as they are stepped to, including those the reader turns down, so it can be
        // larger than the array.
        if (fetched) ++*fetched;
        ordered_json rec;
        std::string rowError;
        if (reader(st, rec, rowError)) out.push_back(std::move(rec));
        else log::warn("list row skipped", {{"error", rowError}});
    }
    // The loop ends both after the last row and on an error; this tells the two apart. On false,
    // `out` may already hold some rows.
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    return true;
}

}  // namespace dravo::db

namespace dravo::db {

namespace {

// Is `text` well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without a byte JSON
// must escape? Such a text goes out as it is.
bool plainJsonText(std::string_view text) {
    // Read as unsigned, since the range tests below would fail for bytes from 0x80 up if char were
    // signed.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        // The length is tested before the byte is read, so a sequence cut off at the end of the
        // text fails without reading past it.
        auto tail = [&](ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return end - p > i && p[i] >= lo && p[i] <= hi;
        };
        // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so none
        // of them may start a character; they end in the last branch.
        if (c >= 0xC2 && c <= 0xDF) {
            if (!tail(1)) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0 a second byte under A0 would be overlong; after ED one over 9F would be a
            // surrogate, D800 to DFFF.
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            if (!tail(1, lo, hi) || !tail(2)) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After F0 a second byte under 90 would be overlong, and after F4 one over 8F would
            // lie past U+10FFFF.
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            if (!tail(1, lo, hi) || !tail(2) || !tail(3)) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

void appendInteger(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// As nlohmann's dump writes a double: null when not finite, else its shortest round-trip digits.
void appendReal(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    // Takes finite values only, hence the test above. Whole values keep a fraction: 12 is written
    // as 12.0.
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(end - buf));
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    if (plainJsonText(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes and repairs, rare in stored texts, are left to the library that writes every other answer.
    out += ordered_json(std::string(text)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Columns are matched to the statement by position, starting at `first`, so `columns` must list
// them in the order of the SELECT.
void appendJsonRecord(std::string& out, const Statement& row, const std::vector<JsonColumn>& columns, int first) {
    out += '{';
    bool any = false;
    // Called once a field is sure to be written, so a field left out leaves neither a key nor a
    // stray comma.
    auto key = [&](const JsonColumn& c) {
        if (any) out += ',';
        any = true;
        appendJsonString(out, c.key);
        out += ':';
    };
    int col = first;
    for (const auto& c : columns) {
        // Moves on before the switch, so a column that writes nothing still uses up its place and
        // the next ones stay aligned.
        const int at = col++;
        switch (c.kind) {
            case JsonColumn::Integer: {
                const int64_t v = row.i64(at);
                if (c.ifSet && v == 0) break;
                key(c);
                appendInteger(out, v);
                break;
            }
            case JsonColumn::Real:
            case JsonColumn::WholeReal: {
                // A WholeReal of 12.0 goes out as 12 and one of 12.5 as 12.5; infinity gives 0. A
                // Real of 12.0 goes out as 12.0, and infinity as null. The bound in the test is
                // 2^53, below which the cast to an integer is exact.
                const double v = row.f64(at);
                if (c.ifSet && v == 0) break;
                key(c);
                // server::wholeNumber: whole values a double holds exactly go out as integers, others as 0.
                if (c.kind == JsonColumn::WholeReal && !std::isfinite(v)) out += '0';
                else if (c.kind == JsonColumn::WholeReal && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
                    appendInteger(out, static_cast<int64_t>(v));
                else appendReal(out, v);
                break;
            }
            case JsonColumn::Text: {
                const std::string v = row.text(at);
                if (c.ifSet && v.empty()) break;
                key(c);
                appendJsonString(out, v);
                break;
            }
            case JsonColumn::TrimmedText: {
                const std::string v = trim(row.text(at));
                // Left out when blank whatever ifSet says, unlike Text, which sends an empty
                // string unless ifSet is set.
                if (v.empty()) break;
                key(c);
                appendJsonString(out, v);
                break;
            }
            case JsonColumn::Bool: {
                const bool v = row.i64(at) != 0;
                if (c.ifSet && !v) break;
                key(c);
                out += v ? "true" : "false";
                break;
            }
            case JsonColumn::NumericText: {
                const int64_t v = numericTextValue(row.text(at));
                // Tested on the converted number, so a text whose value comes to 0 is left out
                // too.
                if (c.ifSet && v == 0) break;
                key(c);
                appendInteger(out, v);
                break;
            }
            // Sent in any case, ifSet or not: a NULL is told from an empty text by "Valid".
            case JsonColumn::NullableText:
                key(c);
                out += "{\"String\":";
                appendJsonString(out, row.text(at));
                out += row.isNull(at) ? ",\"Valid\":false}" : ",\"Valid\":true}";
                break;
            case JsonColumn::OptionalInteger:
                if (row.isNull(at)) {
                    // Here ifSet drops NULL alone; a stored 0 is a value and is sent.
                    if (c.ifSet) break;
                    key(c);
                    out += "null";
                } else {
                    key(c);
                    appendInteger(out, row.i64(at));
                }
                break;
            case JsonColumn::Unsent: break;
        }
    }
    out += '}';
}

bool collectJsonRows(Connection& conn, std::string_view sql, const SqlArgs& args, const std::vector<JsonColumn>& columns,
                     const RowCheck& check, std::string& out, std::string& error) {
    out = "[";
    Statement st(conn, sql);
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    bindArgs(st, args);
    size_t rows = 0;
    while (st.step()) {
        std::string rowError;
        // Checked before anything of the row is written, so a skipped row leaves no comma or half
        // a record behind.
        if (check && !check(st, rowError)) {
            log::warn("list row skipped", {{"error", rowError}});
            continue;
        }
        // Counts written rows only, so the first one written gets no comma even when rows before
        // it were skipped.
        if (rows++) out += ',';
        appendJsonRecord(out, st, columns);
    }
    // On false `out` holds an array without its closing bracket and must not be sent.
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    // Replaces the opening bracket too, so a list whose rows were all skipped reads as null, like
    // one with no rows.
    if (rows == 0) out = "null";
    else out += ']';
    return true;
}

}  // namespace dravo::db
