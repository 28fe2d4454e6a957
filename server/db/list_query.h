#pragma once
// The SQL side of the list machinery: page arithmetic, filter composition with bound arguments and row
// collection. It knows nothing of HTTP: the list answers built on it live in http/list_answer.h.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.h"
#include "core/request.h"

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
// above 100 -> 100. The texts are the raw parameter values ("" when absent).
PageParams pageParams(std::string_view page, std::string_view pageSize);
// ceiling(total / pageSize), at least 1.
int64_t totalPages(int64_t total, int64_t pageSize);

// "%" + text + "%", for LIKE conditions. The text is bound, never spliced into the statement.
std::string likeArg(std::string_view text);

// "%" + the folded text + "%": the argument of a "fold(column) LIKE ?" condition. Every pooled
// connection carries fold(); see Filter::folded.
std::string foldedLikeArg(std::string_view text);

// A typed number as a bound value: a whole number, else a decimal; none when blank or unparsable.
std::optional<SqlArg> numberArg(std::string_view value);

// Builds a WHERE clause from optional filter values: each condition is appended as " AND <cond>"
// with its arguments, in the order the calls are made. Only values that are non-empty add a condition.
class Filter {
public:
    explicit Filter(std::string base = " WHERE 1=1") : sql_(std::move(base)) {}

    // Unconditional condition with its arguments.
    Filter& add(std::string_view condition, SqlArgs args = {});
    // The text bound to every "?" of `condition` (`placeholders` of them).
    Filter& text(std::string_view value, std::string_view condition, int placeholders = 1);
    // Same, with the text wrapped in "%" for LIKE.
    Filter& like(std::string_view value, std::string_view condition, int placeholders = 1);
    // A search as people type it: `value` folded (text/persian.h) and wrapped in "%" for LIKE, bound to
    // every "?" of `condition`, whose columns go through the SQL function fold() so both sides compare
    // folded forms. A value that folds to nothing adds nothing.
    Filter& folded(std::string_view value, std::string_view condition, int placeholders = 1);
    // The same search over several texts (SQL expressions of the list's own columns): true when the folded
    // value occurs in any of them. Said as folded_has(), which folds each row's texts without copying them;
    // a value holding LIKE's own wildcards ("%", "_") keeps the "fold(text) LIKE ?" form, where they act.
    Filter& foldedAny(std::string_view value, std::initializer_list<std::string_view> texts);
    // The value parsed as a number (integer or decimal); an unparsable value adds nothing.
    Filter& number(std::string_view value, std::string_view condition);
    // The value parsed as a whole number; an unparsable value adds nothing.
    Filter& integer(std::string_view value, std::string_view condition);
    // Transactions, invoices and salary advances: showDrafts "true" adds nothing (and `status` is
    // ignored); else a given `status` adds "<alias>.status = ?"; else "<alias>.status != 'draft'".
    Filter& draftRule(std::string_view showDrafts, std::string_view status, std::string_view alias);

    const std::string& sql() const { return sql_; }
    const SqlArgs& args() const { return args_; }

private:
    std::string sql_;
    SqlArgs args_;
};

// A page read by seeking instead of stepping over the skipped rows: an index-only subquery finds the
// page's keys ("SELECT <alias>.rowid FROM <from><where><order>, <alias>.rowid LIMIT ? OFFSET ?") and the
// outer statement reads and joins only those rows. The rowid ends both orders so that rows equal in the
// sort key keep one order, the one an index scan gives (rowid in the direction of the last sort term).
// `where` may name only `from`'s own columns; `order` starts with " ORDER BY".
struct SeekPage {
    std::string head;   // "SELECT <columns> FROM <from> <joins>", without WHERE
    std::string from;   // "melk", "transactions t"
    std::string alias;  // "melk", "t"
    std::string where;  // Filter::sql()
    std::string order;  // " ORDER BY ..."
};
// The list's full order: `order` ended by the rowid in the direction of its last term.
std::string seekOrder(const SeekPage& seek);

// The paged statement; its arguments are the filter's, then page size and offset. `fromEnd` steps through
// the subquery in the opposite order (offset then counted from the list's end); the rows still come out in
// the list's own order.
std::string seekPageSql(const SeekPage& seek, bool fromEnd = false);

// Where a page's rows are found: from the start, or, for a page in the second half of a list of `total`
// rows, from the end (fewer rows to step over, and a smaller sort where no index gives the order).
struct SeekWindow {
    bool fromEnd = false;
    int64_t limit = 0, offset = 0;
};
SeekWindow seekWindow(const PageParams& page, int64_t total);

// Reads the current row into `out`; false when the row cannot be read (`error` says why), and the row
// is then logged and skipped.
using RowReader = std::function<bool(Statement& row, nlohmann::ordered_json& out, std::string& error)>;

// Runs `sql` with `args` and collects the records; false with `error` when the statement fails.
// Unreadable rows are logged and skipped. Shared by the list answers; also handy for unpaged lists.
// `fetched` (optional) receives the number of rows the statement returned, skipped ones included.
bool collectRows(Connection& conn, std::string_view sql, const SqlArgs& args, const RowReader& reader,
                 nlohmann::ordered_json& out, std::string& error, size_t* fetched = nullptr);

// The rowids of one page of `seek` in the list's order, its keys read by one statement and the page picked
// here, comparing as SQLite does: what a deep page costs where SQLite would have to sort every row before
// it. False (with `error`) when the keys cannot be read or compared here (a collation).
bool pickSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                  std::vector<int64_t>& rowids, std::string& error);

// One page of a list through `seek` (see seekWindow), `total` being the list's row count; the same rows in the
// same order as the statement's LIMIT/OFFSET form.
bool collectSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                     int64_t total, const RowReader& reader, nlohmann::ordered_json& out, std::string& error);

}  // namespace dravo::db
