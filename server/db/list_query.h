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
#include <type_traits>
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

// How one column of a statement goes into its JSON record, as the record description (db/record.h) sends it.
struct JsonColumn {
    enum Kind : uint8_t {
        Integer,          // int64
        Real,             // double, as it is
        WholeReal,        // double, whole values as integers (server::wholeNumber)
        Text,             // NULL as ""
        TrimmedText,      // trimmed, left out when nothing remains
        Bool,             // column != 0
        NumericText,      // a text holding a whole number, sent as that number (0 when none)
        NullableText,     // {"String": text, "Valid": not NULL}
        OptionalInteger,  // NULL as null
        Unsent,           // read but not sent
    };
    std::string key;
    Kind kind = Text;
    bool ifSet = false;  // left out when 0, "", false (OptionalInteger: when NULL)
};

struct NumericText;
struct NullableText;

template <class P>
struct MemberType;
template <class M, class C>
struct MemberType<M C::*> {
    using type = M;
};

// The columns of a db::Record table (any record type): one place says how a record goes out, and this reads
// it from there.
template <class Table>
std::vector<JsonColumn> jsonColumnsOf(const Table& table) {
    std::vector<JsonColumn> out;
    for (const auto& f : table.fields()) {
        using Send = std::decay_t<decltype(f.send)>;
        JsonColumn c;
        c.key = std::string(f.key);
        const bool whole = f.send == Send::Whole || f.send == Send::WholeIfSet;
        c.ifSet = f.send == Send::IfSet || f.send == Send::WholeIfSet;
        std::visit(
            [&](auto member) {
                using M = typename MemberType<decltype(member)>::type;
                if constexpr (std::is_same_v<M, int64_t>) c.kind = JsonColumn::Integer;
                else if constexpr (std::is_same_v<M, double>) c.kind = whole ? JsonColumn::WholeReal : JsonColumn::Real;
                else if constexpr (std::is_same_v<M, std::string>)
                    c.kind = f.send == Send::TrimIfSet ? JsonColumn::TrimmedText : JsonColumn::Text;
                else if constexpr (std::is_same_v<M, bool>) c.kind = JsonColumn::Bool;
                else if constexpr (std::is_same_v<M, NumericText>) c.kind = JsonColumn::NumericText;
                else if constexpr (std::is_same_v<M, NullableText>) c.kind = JsonColumn::NullableText;
                else if constexpr (std::is_same_v<M, std::optional<int64_t>>) {
                    c.kind = JsonColumn::OptionalInteger;
                    c.ifSet = f.send == Send::IfSet;
                } else static_assert(sizeof(M) == 0, "a member kind JsonColumn does not know");
            },
            f.member);
        if (f.send == Send::Never) c.kind = JsonColumn::Unsent;
        out.push_back(std::move(c));
    }
    return out;
}

// Appends `text` as a JSON string, as nlohmann's dump writes it (invalid UTF-8 replaced by U+FFFD).
void appendJsonString(std::string& out, std::string_view text);
// Appends the record of the row's columns first .. first + columns.size() - 1, as the record description's
// JSON writer would send it: the same bytes as its tree's dump.
void appendJsonRecord(std::string& out, const Statement& row, const std::vector<JsonColumn>& columns, int first = 0);

// Refuses a row that cannot be sent (`error` says why); it is then logged and skipped.
using RowCheck = std::function<bool(const Statement& row, std::string& error)>;

// Runs `sql` with `args` and writes its records into `out` as a JSON array, or null when there are none (as
// the list answers send an empty list); false with `error` when the statement fails.
bool collectJsonRows(Connection& conn, std::string_view sql, const SqlArgs& args, const std::vector<JsonColumn>& columns,
                     const RowCheck& check, std::string& out, std::string& error);

// The rowids of one page of `seek` in the list's order, its keys read by one statement and the page picked
// here, comparing as SQLite does: what a deep page costs where SQLite would have to sort every row before
// it. False (with `error`) when the keys cannot be read or compared here (a collation).
bool pickSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                  std::vector<int64_t>& rowids, std::string& error);

// One page of a list through `seek` (see seekWindow), `total` being the list's row count; the same rows in the
// same order as the statement's LIMIT/OFFSET form.
bool collectSeekPage(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                     int64_t total, const RowReader& reader, nlohmann::ordered_json& out, std::string& error);
// The same page with its records written as collectJsonRows writes them ("null" when it has none).
bool collectSeekPageJson(Connection& conn, const SeekPage& seek, const SqlArgs& args, const PageParams& page,
                         int64_t total, const std::vector<JsonColumn>& columns, const RowCheck& check, std::string& out,
                         std::string& error);

}  // namespace dravo::db
