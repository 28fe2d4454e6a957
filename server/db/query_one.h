#pragma once
// Reading one row: found, missing, or the statement failed.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/outcome.h"
#include "db/database.h"
#include "db/list_query.h"

namespace dravo::db {

enum class Found { Yes, Missing, Error };

template <class T>
struct One {
    Found found = Found::Missing;
    T value{};
    std::string error;  // with Found::Error

    explicit operator bool() const { return found == Found::Yes; }
    bool missing() const { return found == Found::Missing; }
    bool failed() const { return found == Found::Error; }
};

// The first row of `sql` with `args`, turned into a value by `read(Statement&)`.
template <class Read>
auto queryOne(Connection& conn, std::string_view sql, const SqlArgs& args, Read&& read)
    -> One<std::decay_t<decltype(read(std::declval<Statement&>()))>> {
    One<std::decay_t<decltype(read(std::declval<Statement&>()))>> out;
    Statement st(conn, sql);
    bindArgs(st, args);
    if (st.step()) {
        out.value = read(st);
        out.found = Found::Yes;
    } else if (!st.ok()) {
        out.found = Found::Error;
        out.error = st.error();
    }
    return out;
}

// A row that must be there: a read that failed is a 500, a missing row a 404 with `notFound`.
template <class T>
server::Outcome<T> required(One<T> row, std::string_view notFound) {
    if (row.failed()) return server::Outcome<T>::fail(500, row.error);
    if (row.missing()) return server::Outcome<T>::fail(404, std::string(notFound));
    return std::move(row.value);
}

// Deletes the row of `table` with `id` once it has been read (`row`); the row as it was.
template <class T>
server::Outcome<T> deleteExisting(Connection& conn, std::string_view table, int64_t id, One<T> row,
                                  std::string_view notFound) {
    auto before = required(std::move(row), notFound);
    if (!before) return before;
    Statement st(conn, "DELETE FROM " + std::string(table) + " WHERE id = ?");
    st.bind(1, id);
    if (Status s = st.run(); !s) return server::Outcome<T>::fail(500, s.error);
    return before;
}

}  // namespace dravo::db
