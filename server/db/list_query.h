#pragma once
// The list machinery shared by every list route: page parameters, filter composition with bound
// arguments, the offset pager (plain list or {"data","total","page","page_size","total_pages"}) and the
// keyset pager ({"data","has_more","last_id"}).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace dravo::db {

// One bound value of a list statement.
using SqlArg = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlArgs = std::vector<SqlArg>;

// Binds `args` to parameters first, first+1, ...
void bindArgs(Statement& st, const SqlArgs& args, int first = 1);

struct PageParams {
    int64_t page = 1;
    int64_t pageSize = 50;
    int64_t offset() const { return (page - 1) * pageSize; }
};

inline constexpr int64_t kDefaultPageSize = 50;
inline constexpr int64_t kMaxPageSize = 100;

// "page": default 1, below 1 or unparsable -> 1. "page_size": default 50, below 1 or unparsable -> 50,
// above 100 -> 100.
PageParams paginationParams(const httpd::Request& req);
// ceiling(total / pageSize), at least 1.
int64_t totalPages(int64_t total, int64_t pageSize);

// "%" + text + "%", for LIKE conditions. The text is bound, never spliced into the statement.
std::string likeArg(std::string_view text);

// Builds a WHERE clause from optional filter parameters: each condition is appended as " AND <cond>"
// with its arguments, in the order the calls are made. Only request values that are present and
// non-empty add a condition.
class Filter {
public:
    explicit Filter(std::string base = " WHERE 1=1") : sql_(std::move(base)) {}

    // Unconditional condition with its arguments.
    Filter& add(std::string_view condition, SqlArgs args = {});
    // The parameter's text bound to every "?" of `condition` (`placeholders` of them).
    Filter& text(const httpd::Request& req, std::string_view param, std::string_view condition,
                 int placeholders = 1);
    // Same, with the text wrapped in "%" for LIKE.
    Filter& like(const httpd::Request& req, std::string_view param, std::string_view condition,
                 int placeholders = 1);
    // The parameter parsed as a number (integer or decimal); an unparsable value adds nothing.
    Filter& number(const httpd::Request& req, std::string_view param, std::string_view condition);
    // The parameter parsed as a whole number; an unparsable value adds nothing.
    Filter& integer(const httpd::Request& req, std::string_view param, std::string_view condition);
    // Transactions, invoices and salary advances: "show_drafts"="true" adds nothing (and "status" is
    // ignored); else a given "status" adds "<alias>.status = ?"; else "<alias>.status != 'draft'".
    Filter& draftRule(const httpd::Request& req, std::string_view alias);

    const std::string& sql() const { return sql_; }
    const SqlArgs& args() const { return args_; }

private:
    std::string sql_;
    SqlArgs args_;
};

// Reads the current row into `out`; false when the row cannot be read (`error` says why), and the row
// is then logged and skipped.
using RowReader = std::function<bool(Statement& row, nlohmann::ordered_json& out, std::string& error)>;
// The id of a record built by a RowReader (keyset lists); the default reads its "id" member.
using RecordId = std::function<int64_t(const nlohmann::ordered_json& record)>;

// Offset pager. Without "page": `selectSql` with `args`, answered as a plain list. With "page": the count
// (a failure counts as 0) and `selectSql` + " LIMIT ? OFFSET ?", answered as the list envelope. A
// failing select answers 500 {"error": text}. Empty lists are sent as null. Runs on the request's database.
void queryList(httpd::Request& req, httpd::Response& res, std::string_view countSql, std::string_view selectSql,
               const SqlArgs& args, const RowReader& reader);

// Keyset pager: `selectSql` + `whereSql` [+ " AND <idColumn> < ?" for a positive "after_id"] +
// " ORDER BY <idColumn> DESC LIMIT ?" (page_size + 1), answered as {"data","has_more","last_id"}.
void queryListKeyset(httpd::Request& req, httpd::Response& res, std::string_view selectSql,
                     std::string_view whereSql, const SqlArgs& args, std::string_view idColumn,
                     const RowReader& reader, const RecordId& idOf = {});

// Do the keyset lists switch to queryListKeyset? ("after_id" present and non-empty)
bool wantsKeyset(const httpd::Request& req);

// Runs `sql` with `args` and collects the records; false with `error` when the statement fails.
// Unreadable rows are logged and skipped. Shared by the pagers; also handy for unpaged lists.
// `fetched` (optional) receives the number of rows the statement returned, skipped ones included.
bool collectRows(Connection& conn, std::string_view sql, const SqlArgs& args, const RowReader& reader,
                 nlohmann::ordered_json& out, std::string& error, size_t* fetched = nullptr);

}  // namespace dravo::db
